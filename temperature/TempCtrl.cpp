#include "temperature/TempCtrl.h"

#include <utility>

#include "common/AgentTrace.h"
#include "common/PassFailure.h"
#include "common/ReflectionText.h"
#include "kiv/Exception.h"
#include "kiv/ReactorMap.h"
#include "temperature/KivTemp.h"

namespace Sb820 {

using Hardware::Sb820::Sb820Config;
using Hardware::Sb820::Sb820TempSensor;

namespace {

// One write of the thermal set-up.
struct ThermalSetUpStep {
  U16 offset;
  U8 value;
};

// The thermal set-up, in the order the chip takes it.
constexpr ThermalSetUpStep kThermalSetUp[] = {
    {HalSb820::Constants::tempControl0(), 0x55},  // thermal sensing on
    {HalSb820::Constants::tempControl1(), 1},     // the diode inputs enabled
    {HalSb820::Constants::hwmControl(), 2},       // monitoring started
    {HalSb820::Constants::tempReadFreq(), 3},     // the conversion rate
};

}  // namespace

Kiv::Ptr<TempCtrl> TempCtrl::TempCtrlIs(Kiv::Ptr<Kiv::ActivityConfig> const& kivFwkActivity,
                                        Kiv::Ptr<Sb820Config> const& sb820Config) {
  Kiv::Ptr<TempCtrl> tempCtrl(new TempCtrl(kivFwkActivity, sb820Config));
  tempCtrl->hasNotificationActiveIs(true);
  return tempCtrl;
}

// Every sensor is set up, with its calibration read and its first reading,
// before the thermal set-up writes; that first reading publishes nothing
// because the controller is not initialized yet.
TempCtrl::TempCtrl(Kiv::Ptr<Kiv::ActivityConfig> const& kivFwkActivity,
                   Kiv::Ptr<Sb820Config> const& sb820Config) {
  ParentReactor::kivFwkActivityIs(kivFwkActivity);
  if (sb820Config) {
    sb820Config_ = newSb820Config(sb820Config);
    synchronizeReactors(*sb820Config);
  }
  handleInitialized();
}

TempCtrl::~TempCtrl() {
  kivDoZombieReactors(true);
  if (sb820Config_) sb820Config_->tempCtrlIs(nullptr);
  for (auto const& entry : temp_) entry.second->tempCtrlIs(nullptr);
  constants_ = nullptr;
  temp_.clear();
}

void TempCtrl::handleInitialized() {
  KIV_TRACE(agentTrace, 9, "Parent TempCtrl init'd");
  KIV_ASSERT_NAMED(!initialized(), "!initialized()", __PRETTY_FUNCTION__, "Sb820Agent");
  constantsIs();
  char const* why = "";
  if (Kiv::Ptr<Fru::Ham> const ham = this->ham(&why)) {
    // Nothing is read back. An access that throws ends these writes and is
    // reported; the controller is still made, so its sensors stay watched.
    try {
      for (ThermalSetUpStep const& step : kThermalSetUp) ham->byteWrite(step.offset, step.value);
    } catch (...) {
      reportCaughtFailure(9, "programming thermal sensing");
    }
  } else {
    KIV_TRACE(agentTrace, 9, why << ": thermal sensing not programmed");
  }
  initializedIs(true);
}

void TempCtrl::hasNotificationActiveIs(bool active) {
  if (active == hasNotificationActive()) return;
  ParentReactor::hasNotificationActiveIs(active);
}

void TempCtrl::kivChildrenVisit(Kiv::ChildVisitor const& visit) const {
  Kiv::visitChildren(visit, sb820Config_, temp_);
}

Kiv::Ptr<Sb820Config> TempCtrl::sb820Config() const {
  return sb820Config_ ? sb820Config_->notifier() : nullptr;
}

void TempCtrl::sb820ConfigIs(Kiv::Ptr<Sb820Config> const& sb820Config) {
  bool built = false;
  Kiv::reactorSlotIs(sb820Config_, sb820Config, kivZombieReactors(), [&] {
    built = true;
    Kiv::Ptr<KivSb820Config> reactor = newSb820Config(sb820Config);
    reactor->hasNotificationActiveIs(hasNotificationActive());
    return reactor;
  });
  // A re-bound reactor brings the sensors in line itself; a new one is
  // built unsynchronised, as in the constructor.
  if (built) synchronizeReactors(*sb820Config);
}

Kiv::Ptr<TempCtrl::KivSb820Config> TempCtrl::sb820ConfigDel() { return Kiv::reactorSlotDel(sb820Config_); }

Kiv::Ptr<TempCtrl::KivSb820Config> TempCtrl::newSb820Config(Kiv::Ptr<Sb820Config> const& sb820Config) {
  Kiv::Ptr<KivSb820Config> reactor = Kiv::make<KivSb820Config>(kivFwkActivity());
  reactor->notifierIs(sb820Config);
  reactor->isRegisteredNotifieeIs(true);
  reactor->tempCtrlIs(this);
  return reactor;
}

Kiv::Ptr<HalSb820::Constants> TempCtrl::constantsIs() {
  if (!constants_) constants_ = newConstants();
  return constants_;
}

Kiv::Ptr<HalSb820::Constants> TempCtrl::constantsDel() { return std::exchange(constants_, nullptr); }

Kiv::Ptr<HalSb820::Constants> TempCtrl::newConstants() { return Kiv::make<HalSb820::Constants>(); }

Kiv::Ptr<TempCtrl::KivTemp> TempCtrl::temp(TempInput input) const { return Kiv::reactorAt(temp_, input); }

Kiv::Ptr<TempCtrl::KivTemp> TempCtrl::tempIs(Kiv::Ptr<Sb820TempSensor const> const& sensor) {
  if (!sensor)
    Kiv::throwRangeException("null _temp parameter to mutator for Sb820::TempCtrl::temp not allowed\"");
  TempInput const input = sensor->tempInput();
  // A new record for the same input only moves the binding: the reactor
  // keeps its average, counters, clock and status record, and is not set up
  // again.
  return Kiv::reactorMapIs(temp_, input, sensor, *this, [&] {
    Kiv::Ptr<KivTemp> reactor = newTemp(sensor);
    temp_.insert_or_assign(input, reactor);
    return reactor;
  });
}

Kiv::Ptr<TempCtrl::KivTemp> TempCtrl::newTemp(Kiv::Ptr<Sb820TempSensor const> const& sensor) {
  Kiv::Ptr<KivTemp> reactor = Kiv::make<KivTemp>(kivFwkActivity(), sensor, this);
  reactor->hasNotificationActiveIs(true);
  return reactor;
}

Kiv::Ptr<Sb820TempSensor const> TempCtrl::tempDel(TempInput input) {
  Kiv::Ptr<KivTemp> const reactor = Kiv::reactorMapDel(temp_, input);
  return reactor ? reactor->notifier() : nullptr;
}

void TempCtrl::tempDelAll() {
  while (!temp_.empty()) tempDel(temp_.begin()->first);
}

void TempCtrl::synchronizeReactors(Sb820Config const& sb820Config) {
  // A copy of the collection: a sensor's set-up publishes its first reading,
  // and whatever observers of the status record do must not pull the
  // collection from under this pass.
  // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the copy is the point
  Sb820Config::TempSensorMap const members = sb820Config.tempSensor();
  Kiv::synchronizeReactors(
      members, temp_, [this](Kiv::Ptr<Sb820TempSensor> const& sensor) { tempIs(sensor); },
      [this](TempInput input) { tempDel(input); });
}

Kiv::Ptr<Fru::Ham> TempCtrl::ham(char const** why) const {
  // Every pass asks: the configuration is read through its reactor, which
  // holds it, without a counted copy of its own.
  auto const* config = sb820Config_ ? static_cast<Sb820Config const*>(sb820Config_->notifierBase()) : nullptr;
  if (!config) {
    *why = "no chip configuration";
    return nullptr;
  }
  Kiv::Ptr<Fru::Ham> const& ham = config->ham();
  if (!ham) *why = "no hardware access object in the chip configuration";
  return ham;
}

// ---- the configuration reactor

void TempCtrl::KivSb820Config::notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& notifier) {
  Kiv::Ptr<Sb820Config const> const config(dynamic_cast<Sb820Config const*>(notifier.ptr()));
  if (config.ptr() == this->notifier().ptr()) return;
  NestedReactor::notifierIs(config);
  if (config && tempCtrl()) {
    // Setting sensors up publishes; hold the controller in case an observer
    // drops the last outside reference to it meanwhile.
    Kiv::OwnerHold<TempCtrl> const hold(tempCtrl());
    tempCtrl()->synchronizeReactors(*config);
  }
  isRegisteredNotifieeIs(true);
}

// runOwner holds the controller while the sensors change, as notifierIs does.
void TempCtrl::KivSb820Config::onTempSensor(Hardware::Sb820::Sb820TempInput input) {
  runOwner(Sb820Config::tempSensorAttrId, [this, input](TempCtrl& tempCtrl) {
    Kiv::Ptr<Sb820Config const> const config = notifier();
    if (!config) return;
    if (Kiv::Ptr<Sb820TempSensor> const sensor = config->tempSensor(input)) {
      tempCtrl.tempIs(sensor);
    } else {
      tempCtrl.tempDel(input);
    }
  });
}

void TempCtrl::KivSb820Config::onTempSensorkivImmediate() {
  runOwner(Sb820Config::tempSensorAttrId, [this](TempCtrl& tempCtrl) {
    Kiv::Ptr<Sb820Config const> const config = notifier();
    if (config) tempCtrl.synchronizeReactors(*config);
  });
}

// ---- registration

Kiv::Type const* TempCtrl::_fwkType() {
  static Kiv::Type const* const type = Kiv::typeRegistry().typeIs("Sb820::TempCtrl");
  return type;
}

namespace {

// The `temp` collection read by key: the name of the sensor record under
// that input, "null" when there is none; without a key, the inputs present.
Kiv::String8 tempText(TempCtrl const& tempCtrl, Kiv::String8 const& key) {
  if (key.empty()) {
    Kiv::String8 inputs;
    for (auto const& entry : tempCtrl.temp()) {
      // Appended in two steps: `"literal" + std::string` trips a false
      // overlapping-copy warning of the optimiser.
      if (!inputs.empty()) inputs += ' ';
      inputs += std::to_string(entry.first.value());
    }
    return inputs;
  }
  Kiv::Ptr<TempCtrl::KivTemp> const reactor =
      tempCtrl.temp(TempCtrl::TempInput(byteFromText(key, "a temperature input")));
  return reactor ? nameOrNull(reactor->notifier()) : "null";
}

}  // namespace

void TempCtrl::kivInit() {
  auto* type = Kiv::typeRegistry().typeIs("Sb820::TempCtrl");
  type->descriptionIs("Sb820", "Kiv::PtrInterface", Kiv::TypeKind::object);
  type->attributeIs(
      Kiv::readOnlyAttribute<TempCtrl>("kivFwkActivity", 0, "Kiv::ActivityConfig",
                                       [](TempCtrl const& c) { return nameOrNull(c.kivFwkActivity()); }));
  type->attributeIs(
      Kiv::readOnlyAttribute<TempCtrl>("sb820Config", kSb820ConfigAttr, "Hardware::Sb820::Sb820Config",
                                       [](TempCtrl const& c) { return nameOrNull(c.sb820Config()); }));
  type->attributeIs(Kiv::readOnlyAttribute<TempCtrl>(
      "constants", kConstantsAttr, "HalSb820::Constants",
      [](TempCtrl const& c) { return Kiv::String8(c.constants() ? "HalSb820::Constants" : "null"); }));
  Kiv::AttributeInfo temp = Kiv::argumentAttribute<TempCtrl>(
      "temp", kTempAttr, "Hardware::Sb820::Sb820TempSensor", "Hardware::Sb820::Sb820TempInput",
      [](TempCtrl const& c, Kiv::String8 const& key) { return tempText(c, key); });
  temp.collection = true;
  type->attributeIs(std::move(temp));
  type->attributeIs(Kiv::readOnlyAttribute<TempCtrl>("initialized", kInitializedAttr, "bool",
                                                     [](TempCtrl const& c) { return c.initialized(); }));
  type->attributeIs(operationAttribute("handleInitialized", kHandleInitializedAttr, "void"));
  type->attributeIs(operationAttribute("hasNotificationActiveIs", 0, "void", "bool"));
  // Its argument is named `on`.
  type->attributeIs(operationAttribute("kivDoZombieReactors", 0, "void", "bool"));
  // Built without a chip configuration: a controller that reaches no chip.
  type->constructorIs({}, [](std::vector<Kiv::String8> const&) -> Kiv::Ptr<Kiv::PtrInterface> {
    return TempCtrlIs(nullptr, nullptr);
  });
}

}  // namespace Sb820
