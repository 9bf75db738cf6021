// Sb820::FanCtrl::KivHwConfig: one fan under the fan controller, for the
// fan's whole life.
//
// A reactor on the fan's Hardware::FanController::FanConfig, owned by the
// controller's fan map. It sets the fan up once, then follows the fan's
// requested speed (KivFanEnvConfig) and polls the fan every 2 s on its own
// clock (KivClock): tach count to the speed controller, speed and health to
// the fan's status record, the controller's duty to the chip. The fan's
// registers sit around the two bases of the register map (hal/FanBlock.h).
#pragma once
#include <optional>

#include "environment/CoolingFanConfig.h"
#include "environment/CoolingFanStatus.h"
#include "fan/FanCtrl.h"
#include "fan/SpeedController.h"
#include "kiv/Clock.h"
#include "kiv/ParentReactor.h"
#include "kiv/Reactors.h"
#include "units/Rpm.h"

namespace Sb820 {

class FanCtrl::KivHwConfig
    : public Kiv::NestedReactor<FanCtrl,
                                Kiv::ParentReactor<Hardware::FanController::FanConfig::NotifieeConst>> {
 public:
  // Watches the fan's requested speed.
  class KivFanEnvConfig
      : public Kiv::NestedReactor<KivHwConfig, Environment::Cooling::FanConfig::NotifieeConst> {
   public:
    // Bound to config, registered and switched on; the binding runs handleSpeed().
    KivFanEnvConfig(Kiv::Ptr<Kiv::ActivityConfig> const& kivFwkActivity,
                    Kiv::Ptr<Environment::Cooling::FanConfig const> const& config, KivHwConfig* kivHwConfig);
    KivHwConfig* kivHwConfig() const { return owner(); }
    void kivHwConfigIs(KivHwConfig* kivHwConfig) { ownerIs(kivHwConfig); }
    void onSpeed() override;
    // A change to another configuration runs handleSpeed().
    void notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& notifier) override;
  };

  // Holds the fan's speed controller (its notifier) alive; no callbacks, so
  // it is bound but never registered.
  class KivSpeedController : public Kiv::NestedReactor<KivHwConfig, SpeedController::Notifiee> {
   public:
    // Creates the fan's speed controller and binds to it.
    KivSpeedController(Kiv::Ptr<Kiv::ActivityConfig> const& kivFwkActivity, KivHwConfig* kivHwConfig,
                       Kiv::Name name, Units::Rpm const& maxRpm, U8 tachPulsesPerRevolution);
    KivHwConfig* kivHwConfig() const { return owner(); }
    void kivHwConfigIs(KivHwConfig* kivHwConfig) { ownerIs(kivHwConfig); }
  };

  // The fan's poll clock: onTime() and a re-binding to another clock run
  // handleTime(), with the fan held for the poll (an observer of its status
  // may drop it meanwhile).
  class KivClock : public Kiv::ClockReactor<KivHwConfig> {
   public:
    KivClock(Kiv::Ptr<Kiv::ActivityConfig> const& kivFwkActivity, Kiv::Ptr<Kiv::Clock const> const& clock,
             KivHwConfig* kivHwConfig);
    KivHwConfig* kivHwConfig() const { return owner(); }
    void kivHwConfigIs(KivHwConfig* kivHwConfig) { ownerIs(kivHwConfig); }
  };

  // Binds to config and sets the fan up (see handleInitialized). A fan the
  // register map has no registers for stays uninitialised and holds nothing.
  KivHwConfig(Kiv::Ptr<Kiv::ActivityConfig> const& kivFwkActivity, Kiv::Ptr<FanConfig const> const& config,
              FanCtrl* fanCtrl);

  FanId fwkKey() const { return notifier()->id(); }
  FanCtrl* fanCtrl() const { return owner(); }
  void fanCtrlIs(FanCtrl* fanCtrl) { ownerIs(fanCtrl); }
  bool initialized() const { return initialized_; }
  void initializedIs(bool initialized) { initialized_ = initialized; }

  // Nested reactors: null removes, the same notifier keeps, another re-binds,
  // none builds one on the fan's activity.
  Kiv::Ptr<KivFanEnvConfig> fanEnvConfig() const { return fanEnvConfig_; }
  Kiv::Ptr<KivFanEnvConfig> fanEnvConfigIs(Kiv::Ptr<Environment::Cooling::FanConfig const> const& config);
  Kiv::Ptr<KivFanEnvConfig> newFanEnvConfig(Kiv::Ptr<Environment::Cooling::FanConfig const> const& config);
  Kiv::Ptr<KivFanEnvConfig> fanEnvConfigDel();

  Kiv::Ptr<KivClock> clock() const { return clock_; }
  Kiv::Ptr<KivClock> clockIs(Kiv::Ptr<Kiv::Clock const> const& clock);
  Kiv::Ptr<KivClock> newClock(Kiv::Ptr<Kiv::Clock const> const& clock);
  Kiv::Ptr<KivClock> clockDel();

  // The fan's speed controller; an existing one is returned unchanged (the
  // arguments are then ignored).
  Kiv::Ptr<SpeedController> speedController() const;
  Kiv::Ptr<KivSpeedController> kivSpeedController() const { return speedController_; }
  Kiv::Ptr<SpeedController> speedControllerIs(Kiv::Name name, Units::Rpm const& maxRpm,
                                              U8 tachPulsesPerRevolution);
  Kiv::Ptr<KivSpeedController> newSpeedController(Kiv::Name name, Units::Rpm const& maxRpm,
                                                  U8 tachPulsesPerRevolution);
  Kiv::Ptr<KivSpeedController> speedControllerDel();

  Kiv::Ptr<Environment::Cooling::FanStatus> fanEnvStatus() const { return fanEnvStatus_; }
  void fanEnvStatusIs(Kiv::Ptr<Environment::Cooling::FanStatus> const& status) { fanEnvStatus_ = status; }

  // The one-time set-up: registers, speed controller, first poll armed.
  // Without `ham` the register writes are skipped with a trace; the poll
  // still runs and re-arms, so the fan is polled again once the hardware
  // access object is there.
  void handleInitialized();
  // The current request becomes the speed controller's target; nothing is
  // written. Without an environment configuration the target is full speed
  // (100). A request outside 0 to 100 (or not a number) is clamped into it
  // before it is truncated, so a bad request can neither overflow the
  // conversion nor wrap around to a low target; not a number counts as 0,
  // i.e. full speed. In diagnostics mode requests are not applied.
  void handleSpeed();
  // Writes the speed controller's duty to the PWM register.
  void doAdjustFanSpeed();
  // The same, for a caller that already holds the speed controller (the
  // poll: the controller is made once, at set-up, and never replaced).
  void doAdjustFanSpeed(SpeedController const* controller);
  // One poll tick. In diagnostics mode it does nothing and leaves the clock
  // disarmed, until the controller resumes the fan (FanCtrl::handleOpMode).
  void handleTime();
  // The poll proper: tach count, status, duty, re-arm 2 s after the poll ends.
  // A stalled fan must never be left reported as working:
  // - every poll arms the next one, also one that ends in an exception (an
  //   access that throws); the exception then goes on to the loop, which
  //   reports it;
  // - a speed above 100 percent of the fan's maxRpm is published as 100 %,
  //   the fan working, the overspeed counted and traced at every such poll
  //   and reported to the loop once an episode (doSpeedPublished);
  // - a tach read that reports failure (or throws) gives no count: nothing
  //   is published (see doTachUnread), the speed controller is told and
  //   its duty is still written (not after a throw);
  // - without an environment status record the fan is still controlled but
  //   nothing is published.
  void doPoll();
  // The fan's record was re-bound to another record of the same id: the
  // set-up stays, and the speed controller re-learns its fan.
  void handleFanReplaced();

 protected:
  ~KivHwConfig() override;
  // Switching on or off, the deletion mark and the activity reach the fan,
  // then its request reactor, speed controller and clock.
  void kivChildrenVisit(Kiv::ChildVisitor const& visit) const override;

 private:
  // The hardware access object of this pass, taken from the fan-controller
  // sub-entity anew (its implementation object is fetched anew for every
  // access, and no result is examined); null when there is none (or no
  // implementation behind it).
  Kiv::Ptr<Fru::Ham> ham() const;
  // The fan's register bases, looked up from the record's current id and
  // group (the record's other members are taken as fixed from the set-up on);
  // empty when the chip has no such registers (*refusal then tells why).
  std::optional<U32> inputControlBase(Kiv::String8* refusal) const;
  std::optional<U32> speedBase(Kiv::String8* refusal) const;
  // The fan's record as the poll reads it: the binding holds it, so no
  // counted copy is made.
  NotifierType const* record() const { return static_cast<NotifierType const*>(notifierBase()); }
  // The speed controller as the poll drives it: made once at set-up and
  // held by its reactor for the fan's life, so no counted copy is made.
  SpeedController* polledSpeedController() const;
  bool diagsModeActive() const { return fanCtrl() && fanCtrl()->diagsModeActive(); }
  void pollArm();
  // The tach count, high byte then low byte through one zeroed buffer;
  // empty when a read reports failure (and doTachUnread when one throws).
  std::optional<U16> readTach(Fru::Ham& ham, U32 base);
  // A count read: to the speed controller, its speed and the fan's health
  // to the status record.
  void doTachRead(SpeedController& controller, U16 count);
  void doSpeedPublished(U8 percent);
  // One more poll without a tach count; once there have been
  // kUnreadTachPollsForFailure in a row the fan is published failed at 0
  // percent, at every further one too, until a read succeeds again.
  void doTachUnread();

  // Three polls (6 s) in a row: long enough that one lost transfer on a busy
  // bus does not flag a healthy fan, short enough that a fan that cannot be
  // read is reported within a few polls, as a sensor is after more than two
  // implausible passes.
  static constexpr U8 kUnreadTachPollsForFailure = 3;

  Kiv::Ptr<KivFanEnvConfig> fanEnvConfig_;
  Kiv::Ptr<Environment::Cooling::FanStatus> fanEnvStatus_;
  Kiv::Ptr<KivSpeedController> speedController_;
  Kiv::Ptr<KivClock> clock_;
  bool initialized_ = false;
  U32 unreadTachPolls_ = 0;   // polls in a row without a tach count
  U32 overspeedPolls_ = 0;    // polls in a row that read above 100 %
  double lastCountAt_ = 0.0;  // when the speed controller got its last count (the set-up, before any)
};

}  // namespace Sb820
