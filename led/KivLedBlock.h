// Sb820::LedCtrl::KivLedBlock: the reactor that drives one LED block.
//
// One per member of the chip configuration's ledBlock collection, owned by the
// controller's map and bound to its Hardware::Sb820::LedBlock (whose offsets
// and ledConfig reference are taken as fixed for the life of the block). It
// owns two nested reactors:
//   KivLedConfig  on the block's LED configuration: a light-setting change
//                 runs handleLedConfig();
//   KivClock      on the framework clock: the flash timer, whose expiry runs
//                 handleClockTimeout().
// The constructor does the whole set-up, first pin writes included, so the
// controller switches a block on and publishes it only when it is complete.
//
// handleLedConfig turns the light setting into pin writes (skipped in
// diagnostics); handleClockTimeout toggles the flash phase, drives the LED
// dark and, in the on phase, re-applies the setting. Both run on the activity
// thread. A block that is marked for deletion or detached from its controller
// gets no callbacks; its destructor detaches and releases its nested reactors.
//
// Incomplete or odd configurations:
// - a block with neither a red nor a green element traces "nothing to drive"
//   and writes nothing;
// - a pass that finds no LED configuration, no hardware access object (or no
//   chip configuration) is skipped with a trace; an expiry that finds them
//   missing stops the flash timer;
// - the flash timer arms at now + period/2 and re-arms the same way, also
//   after an expiry whose pin accesses threw (the loop reports the failure;
//   the flashing goes on). A period that is not positive, not a number, or
//   too small to move the clock past now is taken as steady light; every
//   other period runs as given (an infinite one arms at positive infinity:
//   disarmed). Arming and the expiry apply the same rule, so the timer never
//   fires over and over at one instant.
#pragma once
#include "hardware/LedBlock.h"
#include "hardware/LedConfig.h"
#include "kiv/Clock.h"
#include "kiv/ParentReactor.h"
#include "kiv/Reactors.h"
#include "led/LedCtrl.h"

namespace Sb820 {

class LedCtrl::KivLedBlock
    : public Kiv::NestedReactor<LedCtrl, Kiv::ParentReactor<Hardware::Sb820::LedBlock::NotifieeConst>> {
 public:
  class KivLedConfig : public Kiv::NestedReactor<KivLedBlock, Hardware::Led::LedConfig::NotifieeConst> {
   public:
    // Built bound, registered and switched on.
    KivLedConfig(Kiv::Ptr<Kiv::ActivityConfig> const& activity, KivLedBlock* block,
                 Kiv::Ptr<Hardware::Led::LedConfig const> const& config);
    KivLedBlock* kivLedBlock() const { return owner(); }
    void kivLedBlockIs(KivLedBlock* block) { ownerIs(block); }
    // A re-binding re-applies the block's light setting at once.
    void notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& config) override {
      bindAndRun(config, &KivLedBlock::handleLedConfig);
    }
    void onLightSetting() override {
      runOwner(Hardware::Led::LedConfig::lightSettingAttrId, &KivLedBlock::handleLedConfig);
    }
  };

  // The flash timer; its armed time is positive infinity while disarmed.
  class KivClock : public Kiv::ClockReactor<KivLedBlock> {
   public:
    KivClock(Kiv::Ptr<Kiv::ActivityConfig> const& activity, KivLedBlock* block,
             Kiv::Ptr<Kiv::Clock const> const& clock)
        : ClockReactor(activity, block, &KivLedBlock::handleClockTimeout, clock) {}
    KivLedBlock* kivLedBlock() const { return owner(); }
    void kivLedBlockIs(KivLedBlock* block) { ownerIs(block); }
  };

  KivLedBlock(Kiv::Ptr<Kiv::ActivityConfig> const& activity,
              Kiv::Ptr<Hardware::Sb820::LedBlock const> const& block, LedCtrl* ledCtrl);

  // The LED block's name, which is also the block's key in the controller.
  Kiv::Name name() const;
  LedCtrl* ledCtrl() const { return owner(); }
  void ledCtrlIs(LedCtrl* ledCtrl) { ownerIs(ledCtrl); }

  // Nested-reactor slots: null removes the reactor, the same notifier keeps
  // it, another one re-binds it (which runs the block's handler), none builds
  // one. The reactor then carries the block's deletion mark.
  Kiv::Ptr<KivLedConfig> ledConfig() const { return ledConfig_; }
  Kiv::Ptr<KivLedConfig> ledConfigIs(Kiv::Ptr<Hardware::Led::LedConfig const> const& config);
  Kiv::Ptr<KivLedConfig> ledConfigDel() { return Kiv::reactorSlotDel(ledConfig_); }
  Kiv::Ptr<KivLedConfig> newLedConfig(Kiv::Ptr<Hardware::Led::LedConfig const> const& config);
  Kiv::Ptr<KivClock> clock() const { return clock_; }
  Kiv::Ptr<KivClock> clockIs(Kiv::Ptr<Kiv::Clock const> const& clock);
  Kiv::Ptr<KivClock> clockDel() { return Kiv::reactorSlotDel(clock_); }
  Kiv::Ptr<KivClock> newClock(Kiv::Ptr<Kiv::Clock const> const& clock);

  // The flash phase: true in the on phase.
  bool flashingState() const { return flashingState_; }
  void flashingStateIs(bool on) { flashingState_ = on; }
  bool initialized() const { return initialized_; }
  void initializedIs(bool initialized) { initialized_ = initialized; }

  // Set-up, once, from the constructor: flash timer built and disarmed, then
  // the first pass.
  void handleInitialized();
  // Turns the light setting into pin writes and starts the flash timer.
  void handleLedConfig();
  // The flash timer's expiry.
  void handleClockTimeout();
  // Drives both elements of a two-colour block.
  void doWriteRedGreen(bool red, bool green);

 protected:
  ~KivLedBlock() override;
  // Switching on or off, the deletion mark and the activity reach the block,
  // then its KivLedConfig and its KivClock.
  void kivChildrenVisit(Kiv::ChildVisitor const& visit) const override;

 private:
  Hardware::Sb820::Sb820Config const* sb820Config() const;
  // The hardware access object of the chip configuration, null when there is
  // none (no controller, no configuration or no ham).
  Fru::Ham const* ham() const;
  // The flash timer's armed time (positive infinity without a timer).
  double armedTime() const;
  // The flash period that the timer actually uses (0: steady light).
  static double flashPeriodInEffect(double flashPeriod);

  Kiv::Ptr<KivLedConfig> ledConfig_;
  Kiv::Ptr<KivClock> clock_;
  bool flashingState_ = false;
  bool initialized_ = false;
};

}  // namespace Sb820
