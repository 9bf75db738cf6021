/*
 * Holds one Celsius value and ties it to the framework: text is parsed into it, it is written back
 * as text, and a type description lists its attributes. Parsing from a position and parsing a
 * whole text go through the same constructor, so both report a bad temperature alike. An object
 * given no temperature holds negative infinity, which the plausibility check rejects.
 */
#include "temperature/TemperatureWrapper.h"

#include <limits>

#include "kiv/Exception.h"

namespace Sb820 {

TemperatureWrapper::TemperatureWrapper() : temperature_(-std::numeric_limits<double>::infinity()) {}

TemperatureWrapper::TemperatureWrapper(Kiv::String8::IteratorConst& pos,
                                       Kiv::String8::IteratorConst const& end)
    : TemperatureWrapper() {
  try {
    // The delegated constructor has already stored negative infinity, so the member is never
    // unset. A range error from the inner parse is raised again under the attribute name.
    temperature_ = Units::Celsius(pos, end);
  } catch (Kiv::RangeException const&) {
    Kiv::rethrowFromDeserializeAttr("temperature");
  }
}

bool TemperatureWrapper::valid() const {
  // Written so that a NaN fails both comparisons and is not plausible.
  return lowestReasonableTemp().value() <= temperature_.value() &&
         temperature_.value() <= highestReasonableTemp().value();
}

Kiv::Type const* TemperatureWrapper::_fwkType() {
  static Kiv::Type const* const type = Kiv::typeRegistry().typeIs("Sb820::TemperatureWrapper");
  return type;
}

void TemperatureWrapper::kivInit() {
  auto* type = Kiv::typeRegistry().typeIs("Sb820::TemperatureWrapper");
  type->descriptionIs("Sb820", "", Kiv::TypeKind::value);
  type->attributeIs(Kiv::describedAttribute("temperature", 0, "Units::Celsius"));
  type->attributeIs(Kiv::describedAttribute("lowestReasonableTemp", 0, "Units::Celsius"));
  type->attributeIs(Kiv::describedAttribute("highestReasonableTemp", 0, "Units::Celsius"));
  type->attributeIs(Kiv::describedAttribute("valid", 0, "bool"));
  // Equality with another wrapper, passed as the argument kivOpArg.
  Kiv::AttributeInfo equal = Kiv::describedAttribute("operator==", 0, "bool", "Sb820::TemperatureWrapper");
  equal.operation = true;
  type->attributeIs(std::move(equal));
}

Kiv::String8 valueToStrep(TemperatureWrapper const& value) {
  return Units::valueToStrep(value.temperature());
}

std::ostream& operator<<(std::ostream& os, TemperatureWrapper const& value) {
  return os << valueToStrep(value);
}

}  // namespace Sb820

template <>
void Kiv::strepToValue<Sb820::TemperatureWrapper>(String8 const& text, Sb820::TemperatureWrapper* value) {
  // Leftover text is noticed only after the temperature itself was read, so the result waits in a
  // local until the whole text is accepted.
  Sb820::TemperatureWrapper parsed;
  parseWhole(text, [&](TextPos& pos, TextPos const& end) { parsed = Sb820::TemperatureWrapper(pos, end); });
  *value = parsed;
}
