// Sb820::FanCtrl::KivHwConfig: one fan under the fan controller, for the
// fan's whole life.
//
// A reactor on the fan's Hardware::FanController::FanConfig, owned by the
// controller's fan map (back-pointer fanCtrl, cleared when the fan is
// dropped). At construction it sets the fan up once: it programs the fan's
// control block (unlock with an auxiliary write, mode bytes, full duty until
// the first poll), makes the fan's speed controller and arms the fan's poll
// clock 2 s ahead. Afterwards:
// - a change of the requested speed (the fan's Environment::Cooling::FanConfig,
//   watched by KivFanEnvConfig) becomes the speed controller's target
//   (handleSpeed); nothing is written then;
// - every 2 s its clock (KivClock) polls the fan (handleTime, doPoll): the
//   16-bit tach count goes to the speed controller, the measured speed and the
//   fan's health go to the fan's Environment::Cooling::FanStatus, and the
//   controller's PWM duty goes to the chip (doAdjustFanSpeed); the clock is
//   re-armed 2 s after the poll ends;
// - in diagnostics mode requests are not applied and a poll tick does
//   nothing and leaves the clock disarmed, until the controller resumes the
//   fan (FanCtrl::handleOpMode).
// The record's members are taken as fixed for the life of the set-up, except
// `id` and `configGroupId`, which every register look-up reads again.
//
// Registers (byte offsets from the register map, HalSb820::Constants):
//   input-control base + 0..3   mode bytes; + 3 is the PWM duty register
//   speed base, speed base + 1  tach count, low and high byte
//   speed base - 3              tach enable
// `ham` is taken from the fan-controller sub-entity for every pass, and its
// implementation object anew for every access; no result is examined.
//
// Choices where the records leave the behaviour open:
// - no `ham` (or no implementation behind it): the register accesses of that
//   pass are skipped with a trace; a poll still re-arms, so the fan is polled
//   again once the hardware access object is there;
// - no environment status record: the fan is still controlled (its duty is
//   written after every poll) but nothing is published, so no speed is
//   converted for publishing and no overspeed ends its poll;
// - no environment configuration: the fan runs at the full-speed target (100);
// - a request outside 0 to 100 (or not a number) is clamped into it before
//   it is truncated, so a bad request can neither overflow the conversion nor
//   wrap around to a low target; not a number counts as 0, i.e. full speed.
//
// Faults (a stalled fan must never be left reported as working):
// - every poll arms the next one, also one that ends in an exception (a
//   speed above 100 percent, an access that throws); the exception then goes
//   on to the loop, which reports it. The overspeed reading itself publishes
//   nothing and writes no duty;
// - a tach read that reports failure (or throws) gives no count: the speed
//   controller is not fed and nothing is published, the duty is still
//   written (not after a throw). After kUnreadTachPollsForFailure such polls
//   in a row the fan is published failed at 0 percent, at every further one
//   too, until a read succeeds again.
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
  void handleInitialized();
  // The current request becomes the speed controller's target.
  void handleSpeed();
  // Writes the speed controller's duty to the PWM register.
  void doAdjustFanSpeed();
  // The same, for a caller that already holds the speed controller (the
  // poll: the controller is made once, at set-up, and never replaced).
  void doAdjustFanSpeed(SpeedController const* controller);
  // One poll tick (nothing in diagnostics mode).
  void handleTime();
  // The poll proper: tach count, status, duty, re-arm.
  void doPoll();

 protected:
  ~KivHwConfig() override;
  // Switching on or off, the deletion mark and the activity reach the fan,
  // then its request reactor, speed controller and clock.
  void kivChildrenVisit(Kiv::ChildVisitor const& visit) const override;

 private:
  // The hardware access object of this pass; null when there is none (or no
  // implementation behind it).
  Kiv::Ptr<Fru::Ham> ham() const;
  // The fan's register bases, looked up from the record's current id and
  // group; empty when the chip has no such registers (*refusal then tells why).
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
  // One more poll without a tach count; publishes the failure once there
  // have been kUnreadTachPollsForFailure in a row.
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
  U32 unreadTachPolls_ = 0;  // polls in a row without a tach count
};

}  // namespace Sb820
