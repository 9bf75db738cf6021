// Sb820::SpeedController: construction, the factory and the reflection of
// the fan's speed controller (see SpeedController.h).
#include "fan/SpeedController.h"

#include "common/ReflectionText.h"
#include "kiv/Strep.h"
#include "kiv/TypeRegistry.h"

namespace Sb820 {

namespace {

// A maximum speed as its text form, the plain number of rpm.
Units::Rpm rpmFromText(Kiv::String8 const& text) {
  double rpm = 0;
  try {
    // The lambda reads the number into the local rpm through its reference capture. Only a range
    // error is caught here; an exception of another type leaves the function unchanged.
    Kiv::parseWhole(text,
                    [&](Kiv::TextPos& pos, Kiv::TextPos const& end) { Kiv::readDouble(pos, end, &rpm); });
  } catch (Kiv::RangeException const&) {
    // Raised again so that the message quotes the whole text and says what was expected of it.
    Kiv::throwRangeException("expected a maximum speed in rpm, got '" + text + "'");
  }
  return Units::Rpm(rpm);
}

}  // namespace

// The tach clock is fixed at 22700 Hz here, so callers choose only the name, the rated speed and
// the pulses per turn.
SpeedController::SpeedController(Kiv::Name name, Units::Rpm const& maxRpm, U8 tachPulsesPerRevolution)
    : TachSpeedControllerBase(std::move(name), maxRpm, kTachClockHz, tachPulsesPerRevolution) {}

SpeedController::~SpeedController() = default;

Kiv::String8 SpeedController::attributeString(Kiv::AttributeId id) const {
  return TachSpeedControllerBase::attributeString(id);
}

Kiv::Ptr<SpeedController> speedControllerFactory(Kiv::Name name, Units::Rpm const& maxRpm,
                                                 U8 tachPulsesPerRevolution) {
  // The new object goes straight into a counted pointer: the destructor is protected, so outside
  // code can neither delete it nor keep one on the stack.
  return Kiv::Ptr<SpeedController>{new SpeedController(std::move(name), maxRpm, tachPulsesPerRevolution)};
}

Kiv::Type const* SpeedController::_fwkType() {
  // Looked up on the first call and kept afterwards. The name has to stay the same as in
  // kivInit(), which fills in the description under it.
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
  // The texts arrive by position, so this list and the indexes below must change together:
  // "speedCtrlr", "10000", "2" gives a 10000 rpm controller with two pulses per turn.
  type.constructorIs({"name", "maxRpm", "tachPulsesPerRevolution"},
                     [](std::vector<Kiv::String8> const& args) -> Kiv::Ptr<Kiv::PtrInterface> {
                       return speedControllerFactory(Kiv::Name(args[0]), rpmFromText(args[1]),
                                                     byteFromText(args[2], "tach pulses per revolution"));
                     });
}

}  // namespace Sb820
