// StateDb::printableText: a text from outside (a client's value, a server's
// error) as a message may show it: control bytes as \xNN, so that it cannot
// steer the terminal that reads standard error, and cut short past a bound.
#pragma once
#include <cstdio>
#include <string>

namespace StateDb {

inline std::string printableText(std::string const& text, std::size_t maxLength = 200) {
  std::string out;
  for (std::size_t i = 0; i < text.size() && i < maxLength; ++i) {
    auto const c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (text.size() > maxLength) out += "...";
  return out;
}

}  // namespace StateDb
