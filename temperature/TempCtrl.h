// Sb820::TempCtrl: the temperature controller of the chip's hardware monitor.
// Built by the implementation root with the chip configuration, it programs
// the chip's thermal sensing once and keeps one sensor reactor (KivTemp,
// temperature/KivTemp.h) per member of the configuration's `tempSensor`
// collection as the collection changes. It does not look at the operational
// mode: temperatures are read in diagnostics mode too. It owns its
// configuration reactor, its register map (which holds the shared
// calibration) and the sensor reactors; single activity thread.
#pragma once
#include <map>

#include "environment/TempSensorConfig.h"
#include "environment/TempSensorStatus.h"
#include "hal/Constants.h"
#include "hardware/Sb820Config.h"
#include "kiv/ActivityConfig.h"
#include "kiv/ParentReactor.h"
#include "kiv/Reactors.h"
#include "kiv/TypeRegistry.h"
#include "kiv/Types.h"

namespace Sb820 {

class KIV_EXPORT TempCtrl : public Kiv::ParentReactor<Kiv::ReactorSettings> {
 public:
  class KivSb820Config;
  class KivTemp;
  using TempInput = Hardware::Sb820::Sb820TempInput;
  // Ordered by input, so that every pass over the sensors is reproducible.
  using TempMap = std::map<TempInput, Kiv::Ptr<KivTemp>>;

  enum : Kiv::AttributeId {
    kSb820ConfigAttr = 130,
    kConstantsAttr = 131,
    kTempAttr = 132,
    kInitializedAttr = 133,
    kHandleInitializedAttr = 134,
  };

  // Builds the controller (sensors set up, then the thermal set-up) and
  // switches it on.
  static Kiv::Ptr<TempCtrl> TempCtrlIs(Kiv::Ptr<Kiv::ActivityConfig> const& kivFwkActivity,
                                       Kiv::Ptr<Hardware::Sb820::Sb820Config> const& sb820Config);

  static Kiv::Type const* _fwkType();
  Kiv::Type const* fwkType() const override { return _fwkType(); }
  static void kivInit();

  // Switching on or off, the deletion mark (the reactors' callbacks stop
  // running) and the activity (null: the default one) reach the controller,
  // its configuration reactor, then every sensor reactor in input order.
  // Switching to the state the controller is already in changes nothing.
  void hasNotificationActiveIs(bool active) override;

  // The chip configuration the controller's configuration reactor is bound to (null when none).
  Kiv::Ptr<Hardware::Sb820::Sb820Config> sb820Config() const;
  Kiv::Ptr<KivSb820Config> const& sb820ConfigReactor() const { return sb820Config_; }
  // Null removes the configuration reactor; the same configuration keeps it;
  // another re-binds it (which brings the sensors in line with the new
  // configuration); when there is none, a new one is built and the sensors
  // are brought in line.
  void sb820ConfigIs(Kiv::Ptr<Hardware::Sb820::Sb820Config> const& sb820Config);
  Kiv::Ptr<KivSb820Config> sb820ConfigDel();

  // The register map, null until the first constantsIs().
  Kiv::Ptr<HalSb820::Constants> const& constants() const { return constants_; }
  Kiv::Ptr<HalSb820::Constants> constantsIs();
  Kiv::Ptr<HalSb820::Constants> constantsDel();

  TempMap const& temp() const { return temp_; }
  Kiv::Ptr<KivTemp> temp(TempInput input) const;
  // Sets up the reactor of one sensor: the one already bound to `sensor` is
  // returned unchanged; one bound to another record under the same input is
  // re-bound (keeping its average, counters, clock and status record);
  // otherwise a new one is built, set up and switched on. Null throws.
  Kiv::Ptr<KivTemp> tempIs(Kiv::Ptr<Hardware::Sb820::Sb820TempSensor const> const& sensor);
  // Removes the reactor of one input (marked, detached, switched off) and
  // returns the record it was bound to, or null when there was none. No
  // register is touched; the status record keeps its last values.
  Kiv::Ptr<Hardware::Sb820::Sb820TempSensor const> tempDel(TempInput input);
  void tempDelAll();

  bool initialized() const { return initialized_; }
  void initializedIs(bool initialized) { initialized_ = initialized; }
  // The thermal set-up; runs once, at the end of the constructor.
  void handleInitialized();

 protected:
  void kivChildrenVisit(Kiv::ChildVisitor const& visit) const override;
  TempCtrl(Kiv::Ptr<Kiv::ActivityConfig> const& kivFwkActivity,
           Kiv::Ptr<Hardware::Sb820::Sb820Config> const& sb820Config);
  // Clears the back-pointers of the reactors it owns; writes nothing to the
  // chip (the status records keep their last values).
  ~TempCtrl() override;

  Kiv::Ptr<KivSb820Config> newSb820Config(Kiv::Ptr<Hardware::Sb820::Sb820Config> const& sb820Config);
  Kiv::Ptr<HalSb820::Constants> newConstants();
  Kiv::Ptr<KivTemp> newTemp(Kiv::Ptr<Hardware::Sb820::Sb820TempSensor const> const& sensor);

 private:
  // Sets up or re-binds a reactor for every sensor of the configuration, in
  // collection order, then removes those whose input is gone.
  void synchronizeReactors(Hardware::Sb820::Sb820Config const& sb820Config);
  // The chip's access object, taken afresh from the configuration; null
  // when there is none, with `why` saying what is missing. Without one the
  // controller and its sensors make no register access and trace why at
  // level 9, rather than failing.
  Kiv::Ptr<Fru::Ham> ham(char const** why) const;

  Kiv::Ptr<KivSb820Config> sb820Config_;
  Kiv::Ptr<HalSb820::Constants> constants_;
  TempMap temp_;
  bool initialized_ = false;
};

// The configuration reactor: follows the chip configuration's `tempSensor`
// collection for its controller. Its callbacks do nothing once it is
// detached (no controller) or unbound.
class TempCtrl::KivSb820Config : public Kiv::NestedReactor<TempCtrl, Hardware::Sb820::Sb820Config::Notifiee> {
 public:
  // Built without a controller; the controller points it back with
  // tempCtrlIs once it is bound, so that binding does not synchronise.
  explicit KivSb820Config(Kiv::Ptr<Kiv::ActivityConfig> const& kivFwkActivity)
      : NestedReactor(kivFwkActivity, nullptr) {}

  TempCtrl* tempCtrl() const { return owner(); }
  void tempCtrlIs(TempCtrl* tempCtrl) { ownerIs(tempCtrl); }

  // Takes `notifier` as a chip configuration (anything else counts as
  // null); a new non-null one brings the controller's sensors in line with
  // it. Always ends registered.
  void notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& notifier) override;

  using Hardware::Sb820::Sb820Config::NotifieeConst::onTempSensor;
  // Sets up, re-binds or removes the reactor of that one input.
  void onTempSensor(Hardware::Sb820::Sb820TempInput input) override;
  // The whole collection was replaced: full synchronisation.
  void onTempSensorkivImmediate() override;

 protected:
  ~KivSb820Config() override = default;
};

}  // namespace Sb820
