// Fuzz target: the text parsers of the framework and of the plug-in (the
// string-token and number readers, Units::Celsius, Sb820::OperationalMode and
// Sb820::TemperatureWrapper). Each either yields a value or throws
// Kiv::RangeException; a reader must also never move past the end it is given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/OperationalMode.h"
#include "kiv/Strep.h"
#include "temperature/TemperatureWrapper.h"
#include "units/Celsius.h"

namespace {

// Runs one parse; a refused text is fine, any other outcome is a finding.
template <class Parse>
void attempt(Parse&& parse) {
  try {
    parse();
  } catch (Kiv::RangeException const&) {
  }
}

// Reads tokens or numbers one after another, as a composite parser does,
// checking that the position only moves forward and stays in the text.
template <class Read>
void readAll(Kiv::String8 const& text, Read&& read) {
  Kiv::TextPos pos = text.begin();
  attempt([&] {
    while (pos != text.end()) {
      Kiv::TextPos const before = pos;
      read(pos, text.end());
      if (pos <= before || pos > text.end()) std::abort();
    }
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  Kiv::String8 const text(reinterpret_cast<char const*>(data), size);
  readAll(text, [](Kiv::TextPos& pos, Kiv::TextPos const& end) {
    Kiv::String8 token;
    Kiv::readStringToken(pos, end, &token);
  });
  readAll(text, [](Kiv::TextPos& pos, Kiv::TextPos const& end) {
    double value = 0;
    Kiv::readDouble(pos, end, &value);
  });
  readAll(text, [](Kiv::TextPos& pos, Kiv::TextPos const& end) {
    Sb820::OperationalMode mode = Sb820::normalMode;
    Sb820::sequenceToValue(pos, end, &mode);
  });
  readAll(text, [](Kiv::TextPos& pos, Kiv::TextPos const& end) { Sb820::TemperatureWrapper(pos, end); });

  attempt([&] {
    Units::Celsius c;
    Kiv::strepToValue(text, &c);
    // The written form (12 significant digits) reads back to itself.
    Units::Celsius again;
    Kiv::strepToValue(Units::valueToStrep(c), &again);
    if (Units::valueToStrep(again) != Units::valueToStrep(c)) std::abort();
  });
  attempt([&] {
    Sb820::OperationalMode mode = Sb820::normalMode;
    Kiv::strepToValue(text, &mode);
    Sb820::OperationalMode again = Sb820::diagsMode;
    Kiv::strepToValue(Sb820::valueToStrep(mode), &again);
    if (again != mode) std::abort();
  });
  attempt([&] { Sb820::OperationalModeInstance(text); });
  attempt([&] {
    Sb820::TemperatureWrapper w;
    Kiv::strepToValue(text, &w);
  });
  return 0;
}
