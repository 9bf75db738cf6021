// Sb820::OperationalMode: the chip's operating mode, normal operation or
// diagnostics. The chip configuration's `opMode` holds these numbers; in
// diagnostics fan control leaves the hardware alone and LED light settings
// are not applied. A plain value type: its text forms and its parser.
#pragma once
#include <ostream>

#include "kiv/Strep.h"
#include "kiv/String8.h"
#include "kiv/TypeRegistry.h"
#include "kiv/Types.h"

namespace Sb820 {

enum OperationalMode : U32 {
  normalMode = 0,  // the default
  diagsMode = 1,
};

// The enumerator numbered n; any other number throws RangeException "OperationalMode".
KIV_EXPORT OperationalMode OperationalModeInstance(unsigned int n);
// Exactly "normalMode" or "diagsMode" (whole text, case-sensitive); anything
// else throws RangeException "OperationalMode".
KIV_EXPORT OperationalMode OperationalModeInstance(Kiv::String8 const& text);

// "normalMode", "diagsMode", or "OperationalMode(n)" for any other number.
KIV_EXPORT Kiv::String8 stringValue(OperationalMode mode);
KIV_EXPORT std::ostream& operator<<(std::ostream& os, OperationalMode const& mode);
// The framework's text form: the name between single quotes.
KIV_EXPORT Kiv::String8 valueToStrep(OperationalMode const& mode);
// Reads one string token at pos (advancing it) and converts it.
KIV_EXPORT void sequenceToValue(Kiv::String8::IteratorConst& pos, Kiv::String8::IteratorConst const& end,
                                OperationalMode* value);

KIV_EXPORT Kiv::Type const* _fwkType_OperationalMode();
// Describes the value type (its one attribute `value`) to the framework.
KIV_EXPORT void kivInitOperationalMode();

}  // namespace Sb820

namespace Kiv {
// The whole text must be one mode; text left over throws
// "junk at column <consumed> deserializing <text>".
template <>
KIV_EXPORT void strepToValue<Sb820::OperationalMode>(String8 const& text, Sb820::OperationalMode* value);
}  // namespace Kiv
