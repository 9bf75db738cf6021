// Sb820::TemperatureWrapper: a temperature with the window of values a sensor
// can plausibly report. A reading outside -40.0 to 140.0 degrees Celsius
// (both included) means an open or shorted diode or a bad conversion, not a
// real board temperature; negative infinity and a NaN are never plausible.
//
// A plain value type of the framework: its text form is that of the wrapped
// Units::Celsius, and it parses from the same text.
#pragma once
#include <ostream>

#include "kiv/Strep.h"
#include "kiv/String8.h"
#include "kiv/TypeRegistry.h"
#include "kiv/Types.h"
#include "units/Celsius.h"

namespace Sb820 {

class KIV_EXPORT TemperatureWrapper {
 public:
  // Negative infinity: no temperature.
  TemperatureWrapper();
  explicit TemperatureWrapper(Units::Celsius const& temperature) : temperature_(temperature) {}
  // Reads a Units::Celsius at pos (advancing it). A text that is not one
  // raises the framework's deserialisation error for the attribute
  // "temperature" (Kiv::RangeException).
  TemperatureWrapper(Kiv::String8::IteratorConst& pos, Kiv::String8::IteratorConst const& end);

  Units::Celsius const& temperature() const { return temperature_; }
  static Units::Celsius lowestReasonableTemp() { return Units::Celsius(-40.0); }
  static Units::Celsius highestReasonableTemp() { return Units::Celsius(140.0); }
  // Inside the plausible window, both limits included.
  bool valid() const;

  // The temperatures compared as doubles: a NaN equals nothing.
  bool operator==(TemperatureWrapper const& other) const {
    return temperature_.value() == other.temperature_.value();
  }
  bool operator!=(TemperatureWrapper const& other) const { return !(*this == other); }

  static Kiv::Type const* _fwkType();
  Kiv::Type const* fwkType() const { return _fwkType(); }
  // Describes the value type to the framework: the constructor argument
  // `temperature`, the two constant limits, `valid` and equality.
  static void kivInit();

 private:
  Units::Celsius temperature_;
};

// The text form of the wrapped temperature (Units::valueToStrep).
KIV_EXPORT Kiv::String8 valueToStrep(TemperatureWrapper const& value);
KIV_EXPORT std::ostream& operator<<(std::ostream& os, TemperatureWrapper const& value);

}  // namespace Sb820

namespace Kiv {
// Parses the whole text; text left over throws
// "junk at column <consumed> deserializing <text>". *value changes only on success.
template <>
KIV_EXPORT void strepToValue<Sb820::TemperatureWrapper>(String8 const& text,
                                                        Sb820::TemperatureWrapper* value);
}  // namespace Kiv
