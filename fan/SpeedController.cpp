#include "fan/SpeedController.h"

#include "kiv/TypeRegistry.h"

namespace Sb820 {

namespace {
// What a controller made by type name alone starts with: an unknown maximum
// (the base then holds full duty and reports 0 %) and the two tach pulses per
// revolution of an ordinary fan. Reflection can set maxRpm afterwards.
constexpr double kUnknownMaxRpm = 0.0;
constexpr U8 kUsualTachPulses = 2;
}  // namespace

SpeedController::SpeedController(Kiv::Name name, Units::Rpm const& maxRpm, U8 tachPulsesPerRevolution)
    : TachSpeedControllerBase(std::move(name), maxRpm, kTachClockHz, tachPulsesPerRevolution) {}

SpeedController::~SpeedController() = default;

Kiv::String8 SpeedController::attributeString(Kiv::AttributeId id) const {
  return TachSpeedControllerBase::attributeString(id);
}

Kiv::Ptr<SpeedController> speedControllerFactory(Kiv::Name name, Units::Rpm const& maxRpm,
                                                 U8 tachPulsesPerRevolution) {
  return Kiv::Ptr<SpeedController>(new SpeedController(std::move(name), maxRpm, tachPulsesPerRevolution));
}

Kiv::Type const* SpeedController::_fwkType() {
  static Kiv::Type const* const type = Kiv::typeRegistry().typeIs("Sb820::SpeedController");
  return type;
}

void SpeedController::kivInit() {
  auto& type = *Kiv::typeRegistry().typeIs("Sb820::SpeedController");
  type.descriptionIs("Sb820", "FanDriver::TachSpeedControllerBase", Kiv::TypeKind::entity);
  // The constructor's arguments, in order: name, maxRpm (described with the
  // base's attributes below), tachPulsesPerRevolution.
  type.attributeIs(Kiv::readOnlyAttribute<SpeedController>(
      "name", Kiv::Entity::kNameAttr, "Kiv::Name", [](SpeedController const& c) { return c.name(); }));
  FanDriver::SpeedControllerBase::describeAttributes(type);
  type.attributeIs(Kiv::readOnlyAttribute<SpeedController>(
      "tachPulsesPerRevolution", 0, "U8", [](SpeedController const& c) { return c.pulsesPerRevolution(); }));
  type.factoryIs([](Kiv::Name const& name) -> Kiv::Ptr<Kiv::PtrInterface> {
    return speedControllerFactory(name, Units::Rpm(kUnknownMaxRpm), kUsualTachPulses);
  });
}

}  // namespace Sb820
