// Numbers as the board's outward views write them. A number that is not
// finite has a word instead of digits, the same in every view that writes
// text (the event log, the JSON snapshot, the state database, the CSV
// table, the summary); the Prometheus text format has spellings of its own.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace Published {

struct NonFiniteSpelling {
  std::string_view nan;
  std::string_view inf;
  std::string_view negativeInf;
};
inline constexpr NonFiniteSpelling kPlainSpelling{"nan", "inf", "-inf"};
inline constexpr NonFiniteSpelling kExpositionSpelling{"NaN", "+Inf", "-Inf"};

// The word for a number that is not finite; nothing for a finite one.
std::optional<std::string_view> nonFiniteText(double value,
                                              NonFiniteSpelling const& spelling = kPlainSpelling);

// The shortest text of value with at most `digits` significant digits (as
// printf's %.<digits>g writes it), or its non-finite word; appended to out,
// so that a caller can reuse one buffer for many numbers.
void appendNumber(std::string& out, double value, int digits,
                  NonFiniteSpelling const& spelling = kPlainSpelling);
std::string numberText(double value, int digits, NonFiniteSpelling const& spelling = kPlainSpelling);

}  // namespace Published
