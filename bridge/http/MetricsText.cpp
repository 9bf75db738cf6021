#include "bridge/http/MetricsText.h"

#include <algorithm>
#include <span>
#include <type_traits>

#include "published/BoardFields.h"
#include "published/NumberText.h"

namespace Http {

// Works in a single pass, so a backslash added here is not escaped again: the value a"b comes out
// as a\"b. Bytes other than the three special ones pass through unchanged, which leaves UTF-8
// labels intact.
std::string escapeLabelValue(std::string const& value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {

using Published::Value;

// A label's value: a whole number's digits or a text, escaped.
void appendLabel(std::string& out, std::string_view name, Value const& value) {
  out += name;
  out += "=\"";
  if (value.kind() == Value::Kind::text) {
    out += escapeLabelValue(std::string(value.text()));
  } else {
    out += std::to_string(value.whole());
  }
  out += '"';
}

// A sample's value; nothing for a value the board does not have (a state
// still unknown included), rather than a made-up 0.
bool appendSample(std::string& out, Value const& value) {
  switch (value.kind()) {
    case Value::Kind::number:
      Published::appendNumber(out, value.number(), 15, Published::kExpositionSpelling);
      return true;
    case Value::Kind::whole:
    case Value::Kind::flag:
    case Value::Kind::state:
      if (value.unknownState()) return false;
      Published::appendNumber(out, static_cast<double>(value.whole()), 15, Published::kExpositionSpelling);
      return true;
    default: return false;
  }
}

// The labels every sample of one record carries, "cell" first: the board's,
// then the record's own.
template <class Record>
std::string labelsOf(std::string const& board, std::span<Published::Field<Record> const> fields,
                     Record const& record) {
  std::string out = board;
  for (auto const& field : fields) {
    if (field.metricLabel.empty()) continue;
    if (!out.empty()) out += ',';
    appendLabel(out, field.metricLabel, field.read(record));
  }
  return out;
}

// Writes a record kind's families, one at a time: HELP and TYPE once, then
// the samples of every board, so that a family stays together however many
// boards are served.
template <class Record, class Records>
void families(std::string& out, std::vector<BoardSnapshot> const& boards,
              std::span<Published::Field<Record> const> fields, Records const& recordsOf) {
  std::vector<Published::Field<Record> const*> rows;
  for (auto const& field : fields)
    if (!field.metric.name.empty()) rows.push_back(&field);
  std::stable_sort(rows.begin(), rows.end(),
                   [](auto const* a, auto const* b) { return a->metric.order < b->metric.order; });
  std::vector<std::string> boardLabels;
  boardLabels.reserve(boards.size());
  for (BoardSnapshot const& b : boards)
    boardLabels.push_back(labelsOf<BoardSnapshot>("", Published::kBoardFields, b));

  for (std::size_t first = 0; first < rows.size();) {
    auto const& family = rows[first]->metric;
    std::size_t end = first;
    while (end < rows.size() && rows[end]->metric.name == family.name) ++end;
    out.append("# HELP ").append(family.name).append(" ").append(family.help);
    out.append("\n# TYPE ").append(family.name).append(" ").append(Published::typeName(family.type));
    out += '\n';
    for (std::size_t i = 0; i < boards.size(); ++i) {
      for (Record const& record : recordsOf(boards[i])) {
        std::string const labels =
            std::is_same_v<Record, BoardSnapshot> ? boardLabels[i] : labelsOf(boardLabels[i], fields, record);
        for (std::size_t r = first; r < end; ++r) {
          auto const& field = *rows[r];
          std::size_t const mark = out.size();
          out.append(field.metric.name).append("{").append(labels);
          if (!field.metric.label.name.empty()) {
            out += ',';
            appendLabel(out, field.metric.label.name, Value::text(field.metric.label.value));
          }
          out += "} ";
          if (appendSample(out, Published::valueFor(field, field.metric.read, record))) {
            out += '\n';
          } else {
            out.resize(mark);
          }
        }
      }
    }
    first = end;
  }
}

}  // namespace

std::string metricsText(std::vector<BoardSnapshot> const& boards) {
  std::string out;
  // The board itself is one record with no labels of its own beyond "cell".
  families<BoardSnapshot>(out, boards, Published::kBoardFields,
                          [](BoardSnapshot const& b) { return std::span<BoardSnapshot const>(&b, 1); });
  families<Published::FanSnapshot>(
      out, boards, Published::kFanFields, [](BoardSnapshot const& b) -> auto const& { return b.fans; });
  families<Published::SensorSnapshot>(
      out, boards, Published::kSensorFields, [](BoardSnapshot const& b) -> auto const& { return b.sensors; });
  families<Published::LedSnapshot>(
      out, boards, Published::kLedFields, [](BoardSnapshot const& b) -> auto const& { return b.leds; });
  return out;
}

}  // namespace Http
