/*
 * Turns a double into text for the outward views. nonFiniteText settles NaN and the infinities
 * first, and appendNumber formats digits only when it returns nothing; numberText wraps
 * appendNumber around a fresh string, so one rule serves both.
 */
#include "published/NumberText.h"

#include <charconv>
#include <cmath>

namespace Published {

std::optional<std::string_view> nonFiniteText(double value, NonFiniteSpelling const& spelling) {
  if (std::isnan(value)) return spelling.nan;
  if (std::isinf(value)) return value > 0 ? spelling.inf : spelling.negativeInf;
  return std::nullopt;
}

void appendNumber(std::string& out, double value, int digits, NonFiniteSpelling const& spelling) {
  if (auto const word = nonFiniteText(value, spelling)) {
    out += *word;
    return;
  }
  // %.17g of the widest double takes 24 characters.
  char text[32];
  // std::to_chars ignores the locale and writes no terminating zero, so the text ends at ptr. With
  // digits 12, a third becomes 0.333333333333.
  auto const end = std::to_chars(text, text + sizeof text, value, std::chars_format::general, digits).ptr;
  out.append(text, end);
}

std::string numberText(double value, int digits, NonFiniteSpelling const& spelling) {
  std::string out;
  appendNumber(out, value, digits, spelling);
  return out;
}

}  // namespace Published
