// Sb820::FanCtrl: the fan controller of the chip's hardware monitor.
//
// A reactor on the chip configuration's fan-controller sub-entity
// (Hardware::Sb820::FanController). It keeps one nested reactor
// KivHwConfig per configured fan (fan/FanHwConfig.h), keyed by fan id and
// following the sub-entity's `fanConfig` collection: a fan that appears is
// set up at once (its registers programmed, its poll armed 2 s ahead), a fan
// whose record is replaced by another record of the same id keeps its set-up
// and is only re-bound, a fan that goes away is dropped without a register
// write. A second nested reactor, KivSb820Config, watches the chip
// configuration's operational mode: diagnostics freezes the fans, and every
// report of another mode restarts every fan's speed setting and poll cycle.
//
// Owned by the implementation root (Sb820::Sb820Agent::fanCtrl), created with
// FanCtrlIs and switched on there. Owns its fans, its KivSb820Config and its
// register map instance (`constants`); the records it reads are the outside
// world's. Everything runs on the framework's single activity thread.
// Observers of the status records the fans publish may add or drop fans, or
// drop the controller, from inside a poll: the reactor running a pass holds
// its owner until the pass ends, and a resume pass runs over a snapshot.
//
// Choices where the hardware model leaves the behaviour open:
// - A fan whose `id` or `configGroupId` has no registers on this chip (1 to 5)
//   is refused: the register map's assertion is caught, the refusal traced
//   naming the fan, no register touched, and the fan is NOT kept in the map
//   (the map holds set-up fans only, so passes over it never meet a dead fan,
//   and a later record for that id is tried afresh). Other fans carry on.
//   A set-up fan re-bound to a record of the same id whose configGroupId has
//   no registers is not set up again: it goes on polling and publishing, and
//   each duty write is skipped with a trace naming it.
// - A controller without a chip configuration counts as being in normal mode.
// - A resume pass (handleOpMode) resumes every fan even when some of them
//   fail (a speed above 100 percent, a bus error): each failure is traced and
//   counted as a callback error of the activity loop where it happens, and
//   the failing fan's poll is armed again like any other's.
#pragma once
#include <map>

#include "hal/Constants.h"
#include "hardware/Sb820Config.h"
#include "kiv/ActivityConfig.h"
#include "kiv/ParentReactor.h"
#include "kiv/Reactors.h"
#include "kiv/TypeRegistry.h"
#include "kiv/Types.h"

namespace Sb820 {

class KIV_EXPORT FanCtrl : public Kiv::ParentReactor<Hardware::Sb820::FanController::NotifieeConst> {
 public:
  using FanId = Hardware::FanController::FanId;
  using FanConfig = Hardware::FanController::FanConfig;

  // The poll period of every fan, in seconds.
  static constexpr double kPollInterval = 2.0;

  enum : Kiv::AttributeId {
    kFanControllerInputAttr = 262,
    kNameAttr = 263,
    kControllerConfigAttr = 264,
    kPollIntervalAttr = 265,
    kConstantsAttr = 266,
    kSb820ConfigAttr = 267,
    kHandleOpModeAttr = 268,
    kHwConfigAttr = 269,
    kInitializedAttr = 270,
    kHandleInitializedAttr = 271,
  };

  // Watches the chip configuration's operational mode for the controller.
  class KivSb820Config : public Kiv::NestedReactor<FanCtrl, Hardware::Sb820::Sb820Config::NotifieeConst> {
   public:
    // Bound to config and switched on; the binding runs handleOpMode().
    KivSb820Config(Kiv::Ptr<Kiv::ActivityConfig> const& kivFwkActivity,
                   Kiv::Ptr<Hardware::Sb820::Sb820Config const> const& config, FanCtrl* fanCtrl);
    FanCtrl* fanCtrl() const { return owner(); }
    void fanCtrlIs(FanCtrl* fanCtrl) { ownerIs(fanCtrl); }
    void onOpMode() override;
    // A change to another configuration runs handleOpMode().
    void notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& notifier) override;
  };

  class KivHwConfig;  // fan/FanHwConfig.h
  // Ordered by id, so every pass over the fans runs in the same order.
  using HwConfigMap = std::map<FanId, Kiv::Ptr<KivHwConfig>>;

  // Constructs the controller (which sets up every configured fan) and
  // switches it on.
  static Kiv::Ptr<FanCtrl> FanCtrlIs(Kiv::Ptr<Kiv::ActivityConfig> const& kivFwkActivity,
                                     Kiv::Ptr<Hardware::Sb820::FanController const> const& notifier,
                                     Kiv::Ptr<Hardware::Sb820::Sb820Config const> const& sb820Config);

  // The bound sub-entity's name; empty when unbound.
  Kiv::Name name() const;

  // Re-binds to another fan-controller sub-entity (anything else counts as
  // none) and brings the fans in line with its collection; the same entity
  // changes nothing.
  void notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& notifier) override;
  void fanControllerInputIs(Kiv::Ptr<Hardware::Sb820::FanController const> const& input) {
    notifierIs(input);
  }
  Kiv::Ptr<Hardware::Sb820::FanController const> controllerConfig() const { return notifier(); }
  static constexpr double pollInterval() { return kPollInterval; }

  // The chip configuration watched for the operational mode (null when none).
  Kiv::Ptr<Hardware::Sb820::Sb820Config const> sb820Config() const;
  // Null removes the watcher; the same configuration keeps it; another
  // re-binds it (running handleOpMode()); none builds one.
  Kiv::Ptr<KivSb820Config> sb820ConfigIs(Kiv::Ptr<Hardware::Sb820::Sb820Config const> const& config);
  Kiv::Ptr<KivSb820Config> newSb820Config(Kiv::Ptr<Hardware::Sb820::Sb820Config const> const& config);
  Kiv::Ptr<KivSb820Config> sb820ConfigDel();
  // True when the watched configuration's opMode is diagsMode; a controller
  // without a chip configuration counts as being in normal mode.
  bool diagsModeActive() const;

  // The register map instance, made on first request.
  Kiv::Ptr<HalSb820::Constants> constants() const { return constants_; }
  Kiv::Ptr<HalSb820::Constants> constantsIs();
  Kiv::Ptr<HalSb820::Constants> newConstants() const;
  Kiv::Ptr<HalSb820::Constants> constantsDel();

  // The fans.
  HwConfigMap const& hwConfig() const { return hwConfig_; }
  Kiv::Ptr<KivHwConfig> hwConfig(FanId id) const;
  // Adds the set-up of the fan of config, or re-binds the existing set-up of
  // its id to config without setting it up again. Null throws RangeException.
  // Returns the fan; null when the fan was refused (no registers for it).
  Kiv::Ptr<KivHwConfig> hwConfigIs(Kiv::Ptr<FanConfig const> const& config);
  // Builds and sets up a fan, switches it on and inserts it under its id;
  // null (nothing inserted) when the fan was refused.
  Kiv::Ptr<KivHwConfig> newHwConfig(Kiv::Ptr<FanConfig const> const& config);
  // Drops a fan without touching its registers; returns the record it was
  // bound to, null when there was no such fan.
  Kiv::Ptr<FanConfig const> hwConfigDel(FanId id);
  Kiv::Ptr<FanConfig const> hwConfigDel(HwConfigMap::iterator fan);
  void hwConfigDelAll();
  void hwConfigNotify(FanId) {}

  bool initialized() const { return initialized_; }
  void initializedIs(bool initialized) { initialized_ = initialized; }
  // The controller's one-time set-up: its register map; then initialized.
  void handleInitialized();
  // Reacts to the operational mode: in diagsMode nothing; otherwise every fan,
  // in map order, takes its current request and polls at once.
  void handleOpMode();

  void onFanConfig(FanId id) override;
  void onFanConfigkivImmediate() override;

  static Kiv::Type const* _fwkType();
  Kiv::Type const* fwkType() const override { return _fwkType(); }
  // Describes "Sb820::FanCtrl" to the framework.
  static void kivInit();

 protected:
  // Switching on or off, the deletion mark and the activity reach the
  // controller, its KivSb820Config, then every fan in id order.
  void kivChildrenVisit(Kiv::ChildVisitor const& visit) const override;
  FanCtrl(Kiv::Ptr<Kiv::ActivityConfig> const& kivFwkActivity,
          Kiv::Ptr<Hardware::Sb820::FanController const> const& notifier,
          Kiv::Ptr<Hardware::Sb820::Sb820Config const> const& sb820Config);
  ~FanCtrl() override;

 private:
  // Adds or re-binds every fan of the bound collection, then drops the rest.
  void synchronizeReactors();

  Kiv::Ptr<KivSb820Config> sb820Config_;
  Kiv::Ptr<HalSb820::Constants> constants_;
  HwConfigMap hwConfig_;
  bool initialized_ = false;
};

}  // namespace Sb820
