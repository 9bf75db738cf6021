// FanDriver::SpeedControllerBase: a fan's closed-loop speed controller as a
// framework entity. It holds the target speed, the measured speed and its
// history, the gains and limits, and the PWM duty the law computes; the math
// is in PiLaw (what it believes of the fan, FanEstimator.h, and what it does
// with that, FanPolicy.h), TachConversion and MaxRpmEstimator, this class
// only keeps the attributes and tells observers about them.
//
// A subclass turns its sensor's readings into speed samples and passes each
// to handleSpeedSample(), which runs one control step: the duty (pwm()) is
// then the one to apply until the next sample. The owner of the fan (its
// set-up in the agent) holds the controller through a counted pointer and
// runs it on the framework's activity thread only.
//
// Observers derive from NotifieeConst (or Notifiee); every setter call
// notifies, also when the value is unchanged. Computed attributes notify as
// the controller produces them: pwm once per control step, history and
// lastAddedIndex once per accepted sample, speedStableValid when it changes.
// Callbacks may read the controller and change its settings; they must not
// hand it a sample (handleTach) from inside one of its own notifications.
//
// Defaults: the target is 100 % and the duty full scale until the first
// request and the first sample, so that a fan that has not been regulated
// yet cools at full speed. A controller whose maxRpm is 0 (unknown) keeps the
// duty at maxPwm and reports 0 %.
#pragma once
#include <array>
#include <map>

#include "fandriver/HistoryIndex.h"
#include "fandriver/MaxRpmEstimator.h"
#include "fandriver/PiLaw.h"
#include "kiv/Attribute.h"
#include "kiv/Entity.h"
#include "units/Rpm.h"

namespace Kiv {
class Type;
}

namespace FanDriver {

class SpeedControllerBase : public Kiv::Entity {
 public:
  using AlternateMaxRpmMap = std::map<U8, Units::Rpm>;
  using History = std::array<Units::Rpm, HistoryIndex::kSlots>;

  static constexpr Kiv::AttributeId maxRpmAttrId = 257;
  static constexpr Kiv::AttributeId alternateMaxRpmAttrId = 258;
  static constexpr Kiv::AttributeId targetFanSpeedRpmAttrId = 259;
  static constexpr Kiv::AttributeId pwmAttrId = 260;
  static constexpr Kiv::AttributeId historyAttrId = 261;
  static constexpr Kiv::AttributeId lastAddedIndexAttrId = 262;
  // compensationLimitAttrId = 263 comes with its KIV_ATTRIBUTE below.
  static constexpr Kiv::AttributeId speedStableValidAttrId = 264;
  static constexpr Kiv::AttributeId pAttrId = 265;
  static constexpr Kiv::AttributeId iAttrId = 266;
  static constexpr Kiv::AttributeId pbandAttrId = 267;
  static constexpr Kiv::AttributeId estimatingMaxRpmAttrId = 268;

  // The speed is stable once this many successive samples lie within
  // kStableBandPercent of maxRpm of the target.
  static constexpr unsigned kStableSamples = 3;
  static constexpr double kStableBandPercent = 2.0;

  class NotifieeConst : public Kiv::NotifieeOf<SpeedControllerBase, Kiv::Entity::NotifieeConst> {
   public:
    virtual void onMaxRpm() {}
    virtual void onAlternateMaxRpm(U8) {}
    virtual void onTargetFanSpeedRpm() {}
    virtual void onPwm() {}
    virtual void onHistory(HistoryIndex) {}
    virtual void onLastAddedIndex() {}
    virtual void onCompensationLimit() {}
    virtual void onSpeedStableValid() {}
    virtual void onP() {}
    virtual void onI() {}
    virtual void onPband() {}
    virtual void onEstimatingMaxRpm() {}
  };
  class Notifiee : public Kiv::MutableNotifieeOf<NotifieeConst> {};

  // The fan's rated full speed: 100 %. Setting it re-scales the target (which
  // is kept as a percentage) and restarts the integral. Throws
  // Kiv::RangeException for a negative or non-finite speed.
  Units::Rpm const& maxRpm() const { return maxRpm_; }
  void maxRpmIs(Units::Rpm const& rpm);

  // Rated full speeds of the other fan models the slot accepts, keyed by a
  // model number; the estimate of the maximum snaps to them. A key without
  // an entry reads 0 rpm. Throws Kiv::RangeException for a speed that is not
  // positive and finite.
  AlternateMaxRpmMap const& alternateMaxRpm() const { return alternateMaxRpm_; }
  Units::Rpm alternateMaxRpm(U8 key) const;
  void alternateMaxRpmIs(U8 key, Units::Rpm const& rpm);
  void alternateMaxRpmDel(U8 key);

  // The target: a percentage of maxRpm (above 100 is taken as 100).
  void doSetTargetFanSpeed(U8 percent);
  U8 targetFanSpeed() const { return targetPercent_; }
  Units::Rpm const& targetFanSpeedRpm() const { return targetFanSpeedRpm_; }

  // The duty of the last control step, 0 to 255.
  U32 pwm() const { return pwm_; }

  // The last accepted samples, a ring: lastAddedIndex is the slot written
  // last (9 before the first sample, so that the first lands in slot 0).
  History const& history() const { return history_; }
  Units::Rpm const& history(HistoryIndex index) const { return history_[index.value()]; }
  HistoryIndex lastAddedIndex() const { return lastAddedIndex_; }
  unsigned historySize() const { return historySize_; }  // samples held, up to 10

  // Bound of the integral, in duty counts either side of the feed-forward.
  KIV_ATTRIBUTE(U32, compensationLimit, CompensationLimit, 263, 64)

  bool speedStableValid() const { return speedStableValid_; }

  // Gains (see PiLaw.h for units); each throws Kiv::RangeException for a
  // negative or non-finite value.
  double p() const { return p_; }
  void pIs(double p);
  double i() const { return i_; }
  void iIs(double i);
  double pband() const { return pband_; }  // percent of maxRpm
  void pbandIs(double pband);

  // While on, the duty is held at maxPwm until the fan settles at full
  // speed; its speed (or the rated figure it matches) becomes maxRpm and the
  // attribute turns itself off. A fan that settles at 0 rpm tells nothing:
  // maxRpm is then kept.
  bool estimatingMaxRpm() const { return estimatingMaxRpm_; }
  void estimatingMaxRpmIs(bool on);

  // Output limits and the feed-forward's stall duty, in duty counts. Not
  // observed attributes. Throw Kiv::RangeException unless
  // minPwm <= maxPwm <= 255 and stallPwm <= 255.
  U32 minPwm() const { return minPwm_; }
  void minPwmIs(U32 duty);
  U32 maxPwm() const { return maxPwm_; }
  void maxPwmIs(U32 duty);
  U32 stallPwm() const { return stallPwm_; }
  void stallPwmIs(U32 duty);

  // The last accepted measurement, and the same as a rounded percentage of
  // maxRpm limited to 0..255 (an overspeed reads above 100).
  Units::Rpm const& measuredRpm() const { return measuredRpm_; }
  U8 fanSpeed() const;

  // The integral of the law, in duty counts (for diagnostics and tests).
  double integral() const { return law_.integral(); }
  PiLaw const& law() const { return law_; }

  // Another fan now sits in the slot (the same record id re-bound to
  // another record): the law learns it afresh from the rating; maxRpm,
  // the gains and the target stay.
  void handleFanReplaced() { law_.fanReplaced(); }
  // A poll that could not read its sensor: pwm() is then the duty to
  // apply without a reading (a hold's, or the target's with no push).
  void handleSampleMissed();

  Kiv::String8 attributeString(Kiv::AttributeId id) const override;

  // Describes the attributes above on a registered type, for reflection;
  // p, i, pband, compensationLimit, maxRpm and estimatingMaxRpm are settable.
  static void describeAttributes(Kiv::Type& type);

 protected:
  SpeedControllerBase(Kiv::Name name, Units::Rpm const& maxRpm);
  ~SpeedControllerBase() override;

  // One control step on a new sample taken `interval` seconds after the
  // last one. An implausible sample (see isPlausibleRpm) is a glitch: the
  // measurement and the history stay as they were, and the law takes the
  // poll for one without a reading (PiLaw::stepWithoutReading).
  void handleSpeedSample(double rpm, double interval);
  // How finely the sensor resolves a speed: a counter whose reading is
  // rpmTimesCount / count resolves rpm^2 / rpmTimesCount at rpm. 0 for a
  // sensor without counts (the law then sees only its noise).
  void speedResolutionIs(double rpmTimesCount) { law_.tachConstantIs(rpmTimesCount); }
  // One step without a measurement at all (a sensor that cannot measure):
  // the duty goes to maxPwm.
  void doRunFullSpeed();
  // Sets the duty directly, for a subclass that drives its fan another way
  // (and for test doubles of the fan code, which writes the duty's low byte).
  void pwmIs(U32 duty);

 private:
  void historyAdd(Units::Rpm const& rpm);
  void speedStableValidIs(bool stable);
  bool stableNow() const;
  void doFinishEstimate(double measuredMax);
  PiLaw::Gains gains() const;

  Units::Rpm maxRpm_;
  AlternateMaxRpmMap alternateMaxRpm_;
  U8 targetPercent_ = 100;
  Units::Rpm targetFanSpeedRpm_;
  U32 pwm_ = 255;
  History history_{};
  HistoryIndex lastAddedIndex_{HistoryIndex::kSlots - 1};
  unsigned historySize_ = 0;
  bool speedStableValid_ = false;
  double p_ = PiLaw::Gains{}.p;
  double i_ = PiLaw::Gains{}.i;
  double pband_ = PiLaw::Gains{}.pband;
  bool estimatingMaxRpm_ = false;
  U32 minPwm_ = 0;
  U32 maxPwm_ = 255;
  U32 stallPwm_ = 38;
  Units::Rpm measuredRpm_;
  PiLaw law_;
  MaxRpmEstimator estimator_;
};

}  // namespace FanDriver
