/*
 * Reads and writes a temperature as its bare double through the Kiv number routines; the
 * whole-text conversion goes through the same reading constructor, inside parseWhole.
 */
#include "units/Celsius.h"

namespace Units {

Celsius::Celsius(Kiv::TextPos& pos, Kiv::TextPos const& end) { Kiv::readDouble(pos, end, &value_); }

std::ostream& operator<<(std::ostream& os, Celsius const& c) { return os << c.value(); }

Kiv::String8 valueToStrep(Celsius const& c) { return Kiv::valueToStrep(c.value()); }

}  // namespace Units

template <>
void Kiv::strepToValue<Units::Celsius>(String8 const& text, Units::Celsius* value) {
  parseWhole(text, [&](TextPos& pos, TextPos const& end) { *value = Units::Celsius(pos, end); });
}
