#include "kiv/Strep.h"

#include <cctype>
#include <charconv>
#include <memory>
#include <sstream>

namespace Kiv {

namespace {
bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool isDelimiter(char c) {
  return isBlank(c) || c == ',' || c == ';' || c == '(' || c == ')' || c == '[' || c == ']' || c == '{' ||
         c == '}';
}
void skipBlanks(TextPos& pos, TextPos const& end) {
  while (pos != end && isBlank(*pos)) ++pos;
}
}  // namespace

void readStringToken(TextPos& pos, TextPos const& end, String8* token) {
  skipBlanks(pos, end);
  if (pos == end) throwRangeException("expected a string token");
  token->clear();
  char const quote = *pos;
  if (quote == '\'' || quote == '"') {
    TextPos p = pos + 1;
    while (p != end && *p != quote) token->push_back(*p++);
    if (p == end) throwRangeException("unterminated string token");
    pos = p + 1;
    return;
  }
  while (pos != end && !isDelimiter(*pos)) token->push_back(*pos++);
  if (token->empty()) throwRangeException("expected a string token");
}

// std::from_chars reads the same text whatever locale the host process has
// set (strtod would take "1.5" as 1 under a comma-decimal LC_NUMERIC). It
// takes no plus sign, so one is stepped over here; a number too large or too
// small for a double is refused rather than turned into infinity or zero.
void readDouble(TextPos& pos, TextPos const& end, double* value) {
  skipBlanks(pos, end);
  char const* const first = std::to_address(pos);
  char const* const last = first + (end - pos);
  char const* number = first;
  if (number != last && *number == '+') ++number;
  bool const secondSign = number != first && number != last && *number == '-';
  double v = 0;
  auto const [stop, ec] = std::from_chars(number, last, v);
  if (secondSign || ec == std::errc::invalid_argument) throwRangeException("expected a number");
  if (ec == std::errc::result_out_of_range) {
    throwRangeException("number out of range: " + String8(first, stop));
  }
  pos += stop - first;
  *value = v;
}

void throwJunk(long long column, String8 const& text) {
  throwRangeExceptionFormat("junk at column %lld deserializing %s", column, text.c_str());
}

String8 valueToStrep(double value) {
  std::ostringstream s;
  s.precision(12);
  s << value;
  return s.str();
}

// Between single quotes, or double ones when the text holds a single quote,
// so that readStringToken gets the same text back.
String8 valueToStrep(String8 const& value) {
  char const quote = value.find('\'') == String8::npos ? '\'' : '"';
  return quote + value + quote;
}

String8 valueToStrep(bool value) { return value ? "true" : "false"; }

String8 valueToStrep(U64 value) { return std::to_string(value); }

}  // namespace Kiv
