/*
 * Runs a fan's control loop as an entity with observable attributes. A speed sample is checked for
 * plausibility, stored in the history ring and offered to the full-speed estimate if one is
 * running; then a duty is set, by the law or at maxPwm, and the stable flag is worked out again.
 * The target is kept as a percentage and its rpm figure derived from it, so a new maximum
 * re-scales it. Reflection works on text, which is parsed here and passed to the same setters that
 * code calls, so their checks and notifications apply there too.
 */
#include "fandriver/SpeedControllerBase.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "fandriver/TachConversion.h"
#include "kiv/Exception.h"
#include "kiv/Strep.h"
#include "kiv/TypeRegistry.h"

namespace FanDriver {

namespace {

// Returns the value so that a setter can check and assign in one line; a throw comes before the
// assignment and leaves the old gain in force.
double checkedGain(char const* name, double value) {
  if (!std::isfinite(value) || value < 0.0)
    Kiv::throwRangeExceptionFormat("%s must be finite and not negative", name);
  return value;
}

double parseNumber(Kiv::String8 const& text) {
  double value = 0.0;
  Kiv::parseWhole(text,
                  [&](Kiv::TextPos& pos, Kiv::TextPos const& end) { Kiv::readDouble(pos, end, &value); });
  return value;
}

bool parseBool(Kiv::String8 const& text) {
  Kiv::String8 token;
  Kiv::parseWhole(
      text, [&](Kiv::TextPos& pos, Kiv::TextPos const& end) { Kiv::readStringToken(pos, end, &token); });
  if (token == "true") return true;
  if (token == "false") return false;
  Kiv::throwRangeExceptionFormat("expected true or false, not %s", text.c_str());
}

// The limit is exclusive: 256 admits 0 to 255. The range is checked before the cast, since
// converting a double that does not fit is undefined. The negated comparison refuses NaN, and the
// floor test refuses fractions such as 2.5.
unsigned parseKey(Kiv::String8 const& text, unsigned limit) {
  double const value = parseNumber(text);
  if (!(value >= 0.0 && value < limit) || value != std::floor(value))
    Kiv::throwRangeExceptionFormat("key %s out of range 0..%u", text.c_str(), limit - 1);
  return static_cast<unsigned>(value);
}

// A gain of the law: a settable double in its plain text form.
Kiv::AttributeInfo gainAttribute(char const* name, Kiv::AttributeId id,
                                 double (SpeedControllerBase::*get)() const,
                                 void (SpeedControllerBase::*set)(double)) {
  using C = SpeedControllerBase;
  return Kiv::settableAttribute<C>(
      name, id, "double", [get](C const& c) { return (c.*get)(); },
      [set](C& c, Kiv::String8 const& t) { (c.*set)(parseNumber(t)); });
}

}  // namespace

// The target starts as a copy of the checked maxRpm_, not of the argument. This relies on maxRpm_
// being declared before targetFanSpeedRpm_, because members are initialized in declaration order.
SpeedControllerBase::SpeedControllerBase(Kiv::Name name, Units::Rpm const& maxRpm)
    // A rated maximum that is not a speed is taken as unknown rather than
    // refused: the fan still gets full cooling instead of no controller.
    : Kiv::Entity(std::move(name)),
      maxRpm_(std::isfinite(maxRpm.value()) && maxRpm.value() > 0.0 ? maxRpm : Units::Rpm(0.0)),
      targetFanSpeedRpm_(maxRpm_) {}

SpeedControllerBase::~SpeedControllerBase() = default;

// Zero is accepted and means an unknown maximum. The law is reset because its beliefs were formed
// against the old rating. The percentage stays: at 40 %, going from 5000 to 6000 rpm moves the
// target from 2000 to 2400 rpm.
void SpeedControllerBase::maxRpmIs(Units::Rpm const& rpm) {
  if (!std::isfinite(rpm.value()) || rpm.value() < 0.0)
    Kiv::throwRangeException("maxRpm must be finite and not negative");
  maxRpm_ = rpm;
  law_.reset();
  notify(maxRpmAttrId, &NotifieeConst::onMaxRpm);
  targetFanSpeedRpm_ = Units::Rpm(targetPercent_ * maxRpm_.value() / 100.0);
  notify(targetFanSpeedRpmAttrId, &NotifieeConst::onTargetFanSpeedRpm);
}

Units::Rpm SpeedControllerBase::alternateMaxRpm(U8 key) const {
  auto it = alternateMaxRpm_.find(key);
  return it == alternateMaxRpm_.end() ? Units::Rpm() : it->second;
}

void SpeedControllerBase::alternateMaxRpmIs(U8 key, Units::Rpm const& rpm) {
  if (!std::isfinite(rpm.value()) || !(rpm.value() > 0.0))
    Kiv::throwRangeException("alternateMaxRpm must be finite and positive");
  alternateMaxRpm_[key] = rpm;
  notify(alternateMaxRpmAttrId, &NotifieeConst::onAlternateMaxRpm, key);
}

// A removal uses the same callback as a change; an observer tells them apart by looking up the
// key, which then reads as a default speed. Deleting an absent key notifies nobody.
void SpeedControllerBase::alternateMaxRpmDel(U8 key) {
  if (alternateMaxRpm_.erase(key) == 0) return;
  notify(alternateMaxRpmAttrId, &NotifieeConst::onAlternateMaxRpm, key);
}

void SpeedControllerBase::doSetTargetFanSpeed(U8 percent) {
  targetPercent_ = std::min<U8>(percent, 100);
  targetFanSpeedRpm_ = Units::Rpm(targetPercent_ * maxRpm_.value() / 100.0);
  notify(targetFanSpeedRpmAttrId, &NotifieeConst::onTargetFanSpeedRpm);
}

void SpeedControllerBase::pIs(double p) {
  p_ = checkedGain("p", p);
  notify(pAttrId, &NotifieeConst::onP);
}

void SpeedControllerBase::iIs(double i) {
  i_ = checkedGain("i", i);
  notify(iAttrId, &NotifieeConst::onI);
}

void SpeedControllerBase::pbandIs(double pband) {
  pband_ = checkedGain("pband", pband);
  notify(pbandAttrId, &NotifieeConst::onPband);
}

void SpeedControllerBase::estimatingMaxRpmIs(bool on) {
  // Only the change from off to on clears the samples, so switching on again during a run does not
  // lose those already gathered.
  if (on && !estimatingMaxRpm_) estimator_.reset();
  estimatingMaxRpm_ = on;
  notify(estimatingMaxRpmAttrId, &NotifieeConst::onEstimatingMaxRpm);
}

void SpeedControllerBase::minPwmIs(U32 duty) {
  // Each limit is checked against the other's current value, so the order of calls matters when
  // both move. From 0..100 to 120..200, maxPwm has to be raised first; going back, minPwm has to
  // be lowered first.
  if (duty > maxPwm_) Kiv::throwRangeException("minPwm above maxPwm not allowed");
  minPwm_ = duty;
}

void SpeedControllerBase::maxPwmIs(U32 duty) {
  if (duty > 255 || duty < minPwm_) Kiv::throwRangeException("maxPwm below minPwm or above 255 not allowed");
  maxPwm_ = duty;
}

void SpeedControllerBase::stallPwmIs(U32 duty) {
  if (duty > 255) Kiv::throwRangeException("stallPwm above 255 not allowed");
  stallPwm_ = duty;
}

U8 SpeedControllerBase::fanSpeed() const { return percentOfMax(measuredRpm_.value(), maxRpm_.value()); }

// Collected anew for each step, so a changed gain or limit takes effect at the next step without
// telling the law.
PiLaw::Gains SpeedControllerBase::gains() const {
  PiLaw::Gains g;
  g.p = p_;
  g.i = i_;
  g.pband = pband_;
  g.compensationLimit = compensationLimit();
  g.minPwm = minPwm_;
  g.maxPwm = maxPwm_;
  g.stallPwm = stallPwm_;
  return g;
}

void SpeedControllerBase::handleSpeedSample(double rpm, double interval) {
  bool const accepted = isPlausibleRpm(rpm, maxRpm_.value());
  if (accepted) {
    measuredRpm_ = Units::Rpm(rpm);
    historyAdd(measuredRpm_);
    if (estimatingMaxRpm_) {
      // Finishing the estimate changes maxRpm and clears estimatingMaxRpm_, which is why the flag
      // is tested again below: the sample that completes the estimate already gets a regulated
      // step against the new maximum.
      if (auto const measuredMax = estimator_.sampleIs(rpm)) doFinishEstimate(*measuredMax);
    }
  }
  if (estimatingMaxRpm_) {
    // An implausible sample also keeps full duty here, so a glitch does not slow the fan in the
    // middle of a measurement.
    pwmIs(maxPwm_);
  } else if (accepted) {
    pwmIs(law_.step(gains(), targetFanSpeedRpm_.value(), measuredRpm_.value(), maxRpm_.value(), interval));
  } else {
    pwmIs(law_.stepWithoutReading(gains(), targetFanSpeedRpm_.value(), maxRpm_.value()));
  }
  // Comes last because the sample may have changed the history, the maximum and the target that
  // the check reads.
  speedStableValidIs(stableNow());
}

void SpeedControllerBase::handleSampleMissed() {
  // The duty is left as it is, without a notification, and the estimate waits for the next sample.
  if (estimatingMaxRpm_) return;
  pwmIs(law_.stepWithoutReading(gains(), targetFanSpeedRpm_.value(), maxRpm_.value()));
}

void SpeedControllerBase::doRunFullSpeed() {
  // The law does not choose this duty, so it must not carry its mode or beliefs over into the next
  // regulated step.
  law_.reset();
  pwmIs(maxPwm_);
  speedStableValidIs(false);
}

void SpeedControllerBase::doFinishEstimate(double measuredMax) {
  if (measuredMax > 0.0) {
    // The current maximum competes with the alternates. With 10000 and 8000 rated and 9600
    // measured, 10000 is 400 rpm away, inside the 960 rpm allowed, and is taken.
    std::vector<double> rated{maxRpm_.value()};
    for (auto const& [key, rpm] : alternateMaxRpm_) rated.push_back(rpm.value());
    maxRpmIs(Units::Rpm(MaxRpmEstimator::ratedMaxRpm(measuredMax, rated)));
  }
  // Reached for a measured 0 as well, so a settled fan always ends the estimate. It follows
  // maxRpmIs, so observers of the switch-off already read the new maximum.
  estimatingMaxRpmIs(false);
}

void SpeedControllerBase::pwmIs(U32 duty) {
  pwm_ = duty;
  notify(pwmAttrId, &NotifieeConst::onPwm);
}

// Slot, index and size are all updated before the first notification, so an observer of either
// attribute sees a consistent ring. The size stops growing at kSlots, after which the oldest
// sample is overwritten.
void SpeedControllerBase::historyAdd(Units::Rpm const& rpm) {
  HistoryIndex const slot = lastAddedIndex_.next();
  history_[slot.value()] = rpm;
  lastAddedIndex_ = slot;
  historySize_ = std::min<unsigned>(historySize_ + 1, HistoryIndex::kSlots);
  notify(historyAttrId, &NotifieeConst::onHistory, slot);
  notify(lastAddedIndexAttrId, &NotifieeConst::onLastAddedIndex);
}

// Judges the newest samples against the present target, not the one in force when they were taken.
// With a maximum of 10000 rpm the band is 200 rpm, so a target of 5000 needs three samples within
// 4800..5200. The size test keeps unwritten slots from passing as samples near a target of 0.
bool SpeedControllerBase::stableNow() const {
  if (estimatingMaxRpm_ || !(maxRpm_.value() > 0.0) || historySize_ < kStableSamples) return false;
  double const band = kStableBandPercent / 100.0 * maxRpm_.value();
  unsigned slot = lastAddedIndex_.value();
  for (unsigned n = 0; n < kStableSamples; ++n) {
    if (std::abs(history_[slot].value() - targetFanSpeedRpm_.value()) > band) return false;
    // Steps back through the ring; slot is unsigned, so 0 must wrap explicitly. Starting at slot
    // 1, the slots read are 1, 0 and 9.
    slot = slot == 0 ? HistoryIndex::kSlots - 1 : slot - 1;
  }
  return true;
}

void SpeedControllerBase::speedStableValidIs(bool stable) {
  if (stable == speedStableValid_) return;
  speedStableValid_ = stable;
  notify(speedStableValidAttrId, &NotifieeConst::onSpeedStableValid);
}

// These names repeat the ones describeAttributes registers under the same ids, so a rename has to
// be made in both places.
Kiv::String8 SpeedControllerBase::attributeString(Kiv::AttributeId id) const {
  switch (id) {
    case maxRpmAttrId: return "maxRpm";
    case alternateMaxRpmAttrId: return "alternateMaxRpm";
    case targetFanSpeedRpmAttrId: return "targetFanSpeedRpm";
    case pwmAttrId: return "pwm";
    case historyAttrId: return "history";
    case lastAddedIndexAttrId: return "lastAddedIndex";
    case compensationLimitAttrId: return "compensationLimit";
    case speedStableValidAttrId: return "speedStableValid";
    case pAttrId: return "p";
    case iAttrId: return "i";
    case pbandAttrId: return "pband";
    case estimatingMaxRpmAttrId: return "estimatingMaxRpm";
    default: return Kiv::Entity::attributeString(id);
  }
}

void SpeedControllerBase::describeAttributes(Kiv::Type& type) {
  using C = SpeedControllerBase;
  type.attributeIs(Kiv::settableAttribute<C>(
      "maxRpm", maxRpmAttrId, "Units::Rpm", [](C const& c) { return c.maxRpm(); },
      [](C& c, Kiv::String8 const& t) { c.maxRpmIs(Units::Rpm(parseNumber(t))); }));
  auto alternate = Kiv::argumentAttribute<C>("alternateMaxRpm", alternateMaxRpmAttrId, "Units::Rpm", "U8",
                                             [](C const& c, Kiv::String8 const& key) {
                                               // The limit of 256 makes the cast to U8 lossless; a
                                               // key of 256 is refused instead of turning into 0.
                                               return c.alternateMaxRpm(static_cast<U8>(parseKey(key, 256)));
                                             });
  alternate.collection = true;
  type.attributeIs(std::move(alternate));
  // Read-only because it is derived from the percentage and maxRpm; it changes through
  // doSetTargetFanSpeed or maxRpmIs.
  type.attributeIs(Kiv::readOnlyAttribute<C>("targetFanSpeedRpm", targetFanSpeedRpmAttrId, "Units::Rpm",
                                             [](C const& c) { return c.targetFanSpeedRpm(); }));
  type.attributeIs(Kiv::readOnlyAttribute<C>("pwm", pwmAttrId, "U32", [](C const& c) { return c.pwm(); }));
  auto history =
      Kiv::argumentAttribute<C>("history", historyAttrId, "Units::Rpm", "FanDriver::HistoryIndex",
                                [](C const& c, Kiv::String8 const& key) {
                                  return c.history(HistoryIndex(parseKey(key, HistoryIndex::kSlots)));
                                });
  history.collection = true;
  type.attributeIs(std::move(history));
  type.attributeIs(
      Kiv::readOnlyAttribute<C>("lastAddedIndex", lastAddedIndexAttrId, "FanDriver::HistoryIndex",
                                [](C const& c) { return unsigned{c.lastAddedIndex().value()}; }));
  type.attributeIs(Kiv::settableAttribute<C>(
      "compensationLimit", compensationLimitAttrId, "U32", [](C const& c) { return c.compensationLimit(); },
      [](C& c, Kiv::String8 const& t) {
        double const v = parseNumber(t);
        // The upper bound is the largest U32. The check precedes the cast for the same reason as
        // in parseKey, and a value such as 64.5 is refused, not rounded.
        if (!(v >= 0.0 && v <= 4294967295.0) || v != std::floor(v))
          Kiv::throwRangeException("compensationLimit must be a whole number of duty counts");
        c.compensationLimitIs(static_cast<U32>(v));
      }));
  type.attributeIs(Kiv::readOnlyAttribute<C>("speedStableValid", speedStableValidAttrId, "bool",
                                             [](C const& c) { return c.speedStableValid(); }));
  type.attributeIs(gainAttribute("p", pAttrId, &C::p, &C::pIs));
  type.attributeIs(gainAttribute("i", iAttrId, &C::i, &C::iIs));
  type.attributeIs(gainAttribute("pband", pbandAttrId, &C::pband, &C::pbandIs));
  type.attributeIs(Kiv::settableAttribute<C>(
      "estimatingMaxRpm", estimatingMaxRpmAttrId, "bool", [](C const& c) { return c.estimatingMaxRpm(); },
      [](C& c, Kiv::String8 const& t) { c.estimatingMaxRpmIs(parseBool(t)); }));
}

}  // namespace FanDriver
