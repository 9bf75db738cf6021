/*
 * Joins key parts with "|" and turns numbers and the current time into the strings the state
 * database stores.
 */
#include "bridge/redis/BoardKeys.h"

#include <chrono>
#include <cstdio>

#include "published/NumberText.h"

namespace StateDb {

std::string boardKey(char const* table, unsigned cell) {
  return std::string(table) + "|" + std::to_string(cell);
}

std::string boardKey(char const* table, unsigned cell, std::string const& member) {
  return boardKey(table, cell) + "|" + member;
}

std::string numberText(double value) { return Published::numberText(value, 12); }

std::string wallClockText() {
  auto const ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  char text[32];
  // The padding keeps the fraction right: 1700000000042 ms becomes "1700000000.042", where a plain
  // %lld would give ".42".
  std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(ms.count() / 1000),
                static_cast<long long>(ms.count() % 1000));
  return text;
}

}  // namespace StateDb
