// Text forms ("strep") of framework values, and the readers parsers use.
//
// Parsers read from a position that they advance (String8::IteratorConst&)
// up to an end. Kiv::strepToValue<T>(text, &value) parses a whole text: it is
// declared here and defined by each value type; parseWhole() carries the
// common part, including the error for text left over.
#pragma once
#include "kiv/Exception.h"
#include "kiv/String8.h"
#include "kiv/Types.h"

namespace Kiv {

using TextPos = String8::IteratorConst;

// Skips blanks, then reads one token: a text between single or double quotes
// (without them), or a run of characters other than blanks and , ; ( ) [ ] { }.
// Throws RangeException when there is no token.
void readStringToken(TextPos& pos, TextPos const& end, String8* token);
// Skips blanks, then reads a floating-point number (also inf, -inf, nan).
void readDouble(TextPos& pos, TextPos const& end, double* value);

template <class T>
void strepToValue(String8 const& text, T* value);

// "junk at column %lld deserializing %s": column counted from 0.
[[noreturn]] void throwJunk(long long column, String8 const& text);

template <class Read>
void parseWhole(String8 const& text, Read&& read) {
  TextPos pos = text.begin();
  read(pos, text.end());
  if (pos != text.end()) throwJunk(static_cast<long long>(pos - text.begin()), text);
}

String8 valueToStrep(double value);          // 12 significant digits
String8 valueToStrep(String8 const& value);  // quoted so that readStringToken reads it back
String8 valueToStrep(bool value);            // "true" / "false"
String8 valueToStrep(U64 value);

}  // namespace Kiv
