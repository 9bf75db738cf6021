// Units::Celsius: a temperature in degrees Celsius, with its text form.
//
// The text form is the plain number (12 significant digits, "inf", "-inf",
// "nan" for the non-finite values), so that it reads back unchanged.
#pragma once
#include <compare>
#include <ostream>

#include "kiv/Strep.h"

namespace Units {

class Celsius {
 public:
  Celsius() = default;
  explicit Celsius(double value) : value_(value) {}
  // Reads a number at pos (advancing it); throws Kiv::RangeException when there is none.
  Celsius(Kiv::TextPos& pos, Kiv::TextPos const& end);
  double value() const { return value_; }
  // Plain double comparison: a NaN compares unequal to everything.
  bool operator==(Celsius const& o) const { return value_ == o.value_; }
  auto operator<=>(Celsius const& o) const { return value_ <=> o.value_; }

 private:
  double value_ = 0.0;
};

std::ostream& operator<<(std::ostream& os, Celsius const& c);
Kiv::String8 valueToStrep(Celsius const& c);

}  // namespace Units

namespace Kiv {
// The whole text must be one number; text left over throws
// "junk at column <consumed> deserializing <text>".
template <>
void strepToValue<Units::Celsius>(String8 const& text, Units::Celsius* value);
}  // namespace Kiv
