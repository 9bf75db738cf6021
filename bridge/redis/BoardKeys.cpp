#include "bridge/redis/BoardKeys.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace StateDb {

std::string boardKey(char const* table, unsigned cell) {
  return std::string(table) + "|" + std::to_string(cell);
}

std::string boardKey(char const* table, unsigned cell, std::string const& member) {
  return boardKey(table, cell) + "|" + member;
}

std::string numberText(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // As a stream with 12 significant digits writes it (%.12g), without the stream.
  char text[32];
  auto const end = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 12).ptr;
  return {text, end};
}

std::string opModeText(unsigned long mode) {
  if (mode == 0) return "normalMode";
  if (mode == 1) return "diagsMode";
  return std::to_string(mode);
}

std::string wallClockText() {
  auto const ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(ms.count() / 1000),
                static_cast<long long>(ms.count() % 1000));
  return text;
}

}  // namespace StateDb
