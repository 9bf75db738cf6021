/*
 * Accepts a text as a number only when the JSON number token measured by hand covers all of it, so
 * from_chars, whose own grammar is looser, converts the text but does not decide what counts as a
 * number.
 */
#include "scenario/NumberSyntax.h"

#include <charconv>
#include <cmath>

namespace Sim {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::size_t jsonNumberLength(std::string_view text) {
  std::string_view const s = text;
  std::size_t i = 0;
  auto digits = [&] {
    std::size_t const from = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    return i - from;
  };
  if (i < s.size() && s[i] == '-') ++i;
  // A leading 0 ends the integer part: "012" measures 1, so numberFromText refuses it.
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (digits() == 0) {
    return 0;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (digits() == 0) return 0;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return 0;
  }
  return i;
}

std::optional<double> numberFromText(std::string_view text) {
  if (text.empty() || jsonNumberLength(text) != text.size()) return std::nullopt;
  double value = 0;
  auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "1e999" passes the scan and is refused here by from_chars' range error.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace Sim
