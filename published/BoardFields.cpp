#include "published/BoardFields.h"

#include <cstdio>
#include <utility>

namespace Published {

Value modeValue(BoardSnapshot const& board) {
  std::string_view const name = modeName(board.opMode);
  return name.empty() ? Value::whole(board.opMode) : Value::text(name);
}

std::string modeWords(Value const& mode) {
  switch (mode.whole()) {
    case 0: return "normalMode";
    case 1: return "diagsMode (fan control frozen, light settings not applied)";
    default: return "opMode " + std::to_string(mode.whole()) + " (treated as normalMode)";
  }
}

std::string flashingWords(Value const& period) {
  if (!(period.number() > 0)) return "no";
  char text[400];  // the longest double with two decimals takes 312 characters
  std::snprintf(text, sizeof text, "every %.2f s", period.number());
  return text;
}

}  // namespace Published

namespace Published {

namespace {

// Checks of the tables at build time: a row that breaks one fails the build
// with the check's message, before any view shows it wrong.

// (Whether a row has a reader cannot be asked here: a sanitizing build
// makes a function's address no constant. Every view's tests read every row.)
template <class Record, std::size_t N>
constexpr bool everyRowNamed(Field<Record> const (&fields)[N]) {
  for (auto const& f : fields)
    if (f.name.empty()) return false;
  return true;
}

// No two rows with the same place in a view, where place(row) gives it as
// a pair whose first is empty for a row the view does not show.
template <class Record, std::size_t N, class Place>
constexpr bool placesOnce(Field<Record> const (&fields)[N], Place place) {
  for (std::size_t i = 0; i < N; ++i)
    for (std::size_t j = i + 1; j < N; ++j)
      if (!place(fields[i]).first.empty() && place(fields[i]) == place(fields[j])) return false;
  return true;
}

// Two rows with one JSON key would leave the second's value only; a
// state-database field written by two rows would take turns.
template <class Record, std::size_t N>
constexpr bool keysOnce(Field<Record> const (&fields)[N]) {
  using Place = std::pair<std::string_view, std::string_view>;
  return placesOnce(fields,
                    [](Field<Record> const& f) {
                      return Place{f.json.key, f.json.within};
                    }) &&
         placesOnce(fields, [](Field<Record> const& f) {
           return Place{f.redis.table, f.redis.field};
         });
}

// Rows of one family stand together with one order, type and help: the
// exposition format takes a family's HELP and TYPE once, before all its
// samples. Counters end in "_total".
template <class Record, std::size_t N>
constexpr bool familiesWhole(Field<Record> const (&fields)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    auto const& m = fields[i].metric;
    if (m.name.empty()) continue;
    if (!m.name.starts_with("sb820_") || m.help.empty()) return false;
    if ((m.type == MetricType::counter) != m.name.ends_with("_total")) return false;
    bool together = true;
    for (std::size_t j = i + 1; j < N; ++j) {
      auto const& other = fields[j].metric;
      if (other.name != m.name) {
        if (!other.name.empty()) together = false;
        continue;
      }
      if (!together || other.type != m.type || other.help != m.help || other.order != m.order) return false;
    }
  }
  return true;
}

template <class Record, std::size_t N>
constexpr bool tableSound(Field<Record> const (&fields)[N]) {
  return everyRowNamed(fields) && keysOnce(fields) && familiesWhole(fields);
}

static_assert(tableSound(kBoardFields), "the board's fields");
static_assert(tableSound(kFanFields), "a fan's fields");
static_assert(tableSound(kSensorFields), "a sensor's fields");
static_assert(tableSound(kLedFields), "an LED block's fields");

}  // namespace

}  // namespace Published
