// What a text must look like to be a number, for every value a person or a
// client gives as text rather than inside a JSON document: a command-line
// value, a Redis hash field. It is the JSON number token and nothing else,
// so that such a text means what the same characters mean in a scenario
// file: an optional minus, decimal digits without a leading zero, an
// optional fraction and exponent ("60", "55.5", "-2.5", "1e3", "0.04"). Not
// a number: blanks before or after it (" 60", "60 "), a plus sign, a lone
// or trailing point (".5", "5."), hexadecimal ("0x3C"), "inf" and "nan",
// and a value too large for a double ("1e999").
//
// The scan is one pass over the text, so no text, however long, costs more
// than its length.
#pragma once
#include <cstddef>
#include <optional>
#include <string_view>

namespace Sim {

// The length of the JSON number token at the start of text (its minus
// included), or 0 when none starts there.
std::size_t jsonNumberLength(std::string_view text);

// The number the whole text is, when it is one and finite.
std::optional<double> numberFromText(std::string_view text);

}  // namespace Sim
