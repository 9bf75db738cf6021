// The framework type "Sb820::FanCtrl": its registration and its description
// for reflection. Entity-valued attributes read as the entity's name, or
// "null" when there is none; operations are listed without a text form.
#include "common/ReflectionText.h"
#include "fan/FanCtrl.h"
#include "fan/KivHwConfig.h"

namespace Sb820 {

Kiv::Type const* FanCtrl::_fwkType() {
  static Kiv::Type const* const type = Kiv::typeRegistry().typeIs("Sb820::FanCtrl");
  return type;
}

void FanCtrl::kivInit() {
  auto& type = *Kiv::typeRegistry().typeIs("Sb820::FanCtrl");
  type.descriptionIs("Sb820", "Hardware::Sb820::FanController::NotifieeConst", Kiv::TypeKind::object);
  type.attributeIs(
      Kiv::readOnlyAttribute<FanCtrl>("kivFwkActivity", 0, "Kiv::ActivityConfig",
                                      [](FanCtrl const& c) { return nameOrNull(c.kivFwkActivity()); }));
  // An input: the controller re-binds when it is set (fanControllerInputIs).
  // An entity reference has no text form, so reflection cannot set it.
  Kiv::AttributeInfo input = Kiv::readOnlyAttribute<FanCtrl>(
      "fanControllerInput", kFanControllerInputAttr, "Hardware::Sb820::FanController",
      [](FanCtrl const& c) { return nameOrNull(c.controllerConfig()); });
  input.settable = true;
  type.attributeIs(std::move(input));
  type.attributeIs(Kiv::readOnlyAttribute<FanCtrl>("name", kNameAttr, "Kiv::Name",
                                                   [](FanCtrl const& c) { return c.name().string(); }));
  type.attributeIs(Kiv::readOnlyAttribute<FanCtrl>(
      "controllerConfig", kControllerConfigAttr, "Hardware::Sb820::FanController",
      [](FanCtrl const& c) { return nameOrNull(c.controllerConfig()); }));
  // Read-only: setting it (or any operation but reading) is not supported.
  type.attributeIs(Kiv::readOnlyAttribute<FanCtrl>("pollInterval", kPollIntervalAttr, "double",
                                                   [](FanCtrl const&) { return FanCtrl::pollInterval(); }));
  type.attributeIs(Kiv::readOnlyAttribute<FanCtrl>(
      "constants", kConstantsAttr, "HalSb820::Constants",
      [](FanCtrl const& c) { return Kiv::String8(c.constants() ? "HalSb820::Constants" : "null"); }));
  type.attributeIs(
      Kiv::readOnlyAttribute<FanCtrl>("sb820Config", kSb820ConfigAttr, "Hardware::Sb820::Sb820Config",
                                      [](FanCtrl const& c) { return nameOrNull(c.sb820Config()); }));
  type.attributeIs(operationAttribute("handleOpMode", kHandleOpModeAttr, "operation"));
  // The fans, keyed by id; a member reads as the name of the record it is bound to.
  Kiv::AttributeInfo fans = Kiv::argumentAttribute<FanCtrl>(
      "hwConfig", kHwConfigAttr, "Hardware::FanController::FanConfig", "Hardware::FanController::FanId",
      [](FanCtrl const& c, Kiv::String8 const& id) {
        auto const fan = c.hwConfig(FanCtrl::FanId(byteFromText(id, "a fan id")));
        return fan ? nameOrNull(fan->notifier()) : Kiv::String8("null");
      });
  fans.collection = true;
  type.attributeIs(std::move(fans));
  type.attributeIs(Kiv::readOnlyAttribute<FanCtrl>("initialized", kInitializedAttr, "bool",
                                                   [](FanCtrl const& c) { return c.initialized(); }));
  type.attributeIs(operationAttribute("handleInitialized", kHandleInitializedAttr, "operation"));
  type.attributeIs(operationAttribute("hasNotificationActiveIs", 0, "operation", "bool"));
  type.attributeIs(operationAttribute("kivDoZombieReactors", 0, "operation", "bool"));
}

}  // namespace Sb820
