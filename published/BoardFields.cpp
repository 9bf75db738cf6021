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

constexpr bool isFamily(MetricKind kind) {
  return kind == MetricKind::sample || kind == MetricKind::stateSet || kind == MetricKind::info;
}

// One family, as the exposition format takes it: HELP and TYPE once, from
// whichever rows (and tables) make it, so they agree on kind, type, help,
// order and whether it is per group.
template <class A, class B>
constexpr bool sameFamily(MetricColumn<A> const& a, MetricColumn<B> const& b) {
  return a.kind == b.kind && a.type == b.type && a.help == b.help && a.order == b.order &&
         a.perGroup == b.perGroup;
}

// A row's metric column makes sense: a family under the "sb820_" prefix
// with its help (one line, no backslash), a counter ending in "_total" (state sets and info series
// are gauges), a state set with its states and the label naming them, an
// info row with the label it gives, a label with a name and nothing else.
template <class Record>
constexpr bool metricSound(Field<Record> const& f) {
  auto const& m = f.metric;
  if (m.name.empty()) return true;
  if (!isFamily(m.kind)) return m.help.empty() && m.label.name.empty() && !m.perGroup;
  if (!m.name.starts_with("sb820_") || m.help.empty()) return false;
  if (m.help.find_first_of("\\\n") != std::string_view::npos)
    return false;  // the format would need it escaped
  if ((m.type == MetricType::counter) != m.name.ends_with("_total")) return false;
  switch (m.kind) {
    case MetricKind::stateSet:
      return m.type == MetricType::gauge && !f.states.empty() && !m.label.name.empty() &&
             m.label.value.empty();
    case MetricKind::info:
      return m.type == MetricType::gauge && (m.name.ends_with("_info") || m.name.ends_with("_label")) &&
             !m.label.name.empty() && m.label.value.empty() && !m.perGroup;
    default: return m.label.name.empty() == m.label.value.empty();
  }
}

// Rows of one family agree, and those of a sample or state-set family
// stand together (an info series gathers its labels from wherever they
// stand). A per-group family needs the group's labels.
template <class Record, std::size_t N>
constexpr bool familiesWhole(Field<Record> const (&fields)[N]) {
  bool groupLabelled = false;
  for (auto const& f : fields) groupLabelled = groupLabelled || f.metric.kind == MetricKind::groupLabel;
  for (std::size_t i = 0; i < N; ++i) {
    auto const& m = fields[i].metric;
    if (!metricSound(fields[i])) return false;
    if (m.name.empty() || !isFamily(m.kind)) continue;
    if (m.perGroup && !groupLabelled) return false;
    bool together = true;
    for (std::size_t j = i + 1; j < N; ++j) {
      auto const& other = fields[j].metric;
      if (other.name != m.name || !isFamily(other.kind)) {
        if (!other.name.empty() && isFamily(other.kind)) together = false;
        continue;
      }
      if (!sameFamily(m, other) || (!together && m.kind != MetricKind::info)) return false;
    }
  }
  return true;
}

// A family two record kinds share (a fan's and a sensor's labels) is one.
template <class A, std::size_t N, class B, std::size_t M>
constexpr bool familiesAgree(Field<A> const (&a)[N], Field<B> const (&b)[M]) {
  for (auto const& x : a)
    for (auto const& y : b)
      if (!x.metric.name.empty() && isFamily(x.metric.kind) && x.metric.name == y.metric.name &&
          (!isFamily(y.metric.kind) || !sameFamily(x.metric, y.metric)))
        return false;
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
static_assert(familiesAgree(kBoardFields, kFanFields) && familiesAgree(kBoardFields, kSensorFields) &&
                  familiesAgree(kBoardFields, kLedFields) && familiesAgree(kFanFields, kSensorFields) &&
                  familiesAgree(kFanFields, kLedFields) && familiesAgree(kSensorFields, kLedFields),
              "a metric family shared by two record kinds");

}  // namespace

}  // namespace Published
