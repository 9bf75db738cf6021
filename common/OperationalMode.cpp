/*
 * Converts the operational mode between its number, its name and Kiv's string representation, and
 * describes the type to Kiv's registry. Text parsing ends in the name overload of
 * OperationalModeInstance(), and all printing starts from stringValue(), so both must know the
 * same names. Numbers and names outside the two modes are refused with a range exception.
 */
#include "common/OperationalMode.h"

#include <string>

#include "kiv/Exception.h"

namespace Sb820 {

OperationalMode OperationalModeInstance(unsigned int n) {
  switch (n) {
    case normalMode: return normalMode;
    case diagsMode: return diagsMode;
    default: Kiv::throwRangeException("OperationalMode");
  }
}

OperationalMode OperationalModeInstance(Kiv::String8 const& text) {
  if (text == "normalMode") return normalMode;
  if (text == "diagsMode") return diagsMode;
  Kiv::throwRangeException("OperationalMode");
}

// Never throws for an unknown number: 7 gives "OperationalMode(7)", which the parser does not
// accept back.
Kiv::String8 stringValue(OperationalMode mode) {
  switch (mode) {
    case normalMode: return "normalMode";
    case diagsMode: return "diagsMode";
  }
  return "OperationalMode(" + std::to_string(static_cast<int>(mode)) + ")";
}

std::ostream& operator<<(std::ostream& os, OperationalMode const& mode) { return os << stringValue(mode); }

Kiv::String8 valueToStrep(OperationalMode const& mode) { return Kiv::valueToStrep(stringValue(mode)); }

// Reads one string token, the counterpart of valueToStrep(), and advances pos past it.
void sequenceToValue(Kiv::String8::IteratorConst& pos, Kiv::String8::IteratorConst const& end,
                     OperationalMode* value) {
  Kiv::String8 token;
  Kiv::readStringToken(pos, end, &token);
  *value = OperationalModeInstance(token);
}

// The type object carries the enumerators from its first use on.
Kiv::Type const* _fwkType_OperationalMode() {
  // The static's initializer runs once, so the enumerators are added a single time however often
  // this is called.
  static Kiv::Type const* const type = [] {
    auto* t = Kiv::typeRegistry().typeIs("Sb820::OperationalMode");
    t->enumeratorIs("normalMode", normalMode).enumeratorIs("diagsMode", diagsMode);
    return t;
  }();
  return type;
}

void kivInitOperationalMode() {
  auto* type = Kiv::typeRegistry().typeIs("Sb820::OperationalMode");
  type->descriptionIs("Sb820", "", Kiv::TypeKind::value);
  type->attributeIs(Kiv::describedAttribute("value", 0, "U32"));
}

}  // namespace Sb820

namespace Kiv {

template <>
void strepToValue<Sb820::OperationalMode>(String8 const& text, Sb820::OperationalMode* value) {
  // Parsing goes into a local, so the caller's value is untouched if the text is refused.
  Sb820::OperationalMode parsed = Sb820::normalMode;
  parseWhole(text, [&](TextPos& pos, TextPos const& end) { Sb820::sequenceToValue(pos, end, &parsed); });
  *value = parsed;
}

}  // namespace Kiv
