// The summary's columns of a record kind, as the tables of what a board
// publishes give them (published/BoardFields.h): the element's name first,
// then every field with a summary column, in the table's order. The rack
// summary shows those marked for it, after the cell.
#pragma once
#include <string>
#include <vector>

#include "published/Field.h"
#include "sim/TextTable.h"

namespace Sim::Text {

enum class Summary { board, rack };

// A field's value as the summary writes it: "-" for none, a number with the
// column's decimals and the field's unit, a state by its name (an alarm in
// capitals).
template <class Record>
std::string summaryText(Published::Field<Record> const& field, Published::Value const& v) {
  using Kind = Published::Value::Kind;
  if (field.summary.show) return field.summary.show(v);
  switch (v.kind()) {
    case Kind::absent: return "-";
    case Kind::number:
      return fixed(v.number(), field.summary.decimals,
                   std::string(Published::unitSuffix(field.unit)).c_str());
    case Kind::state: {
      auto const& names = field.states;
      auto const& state = v.whole() < names.size() ? names[v.whole()] : names[0];
      std::string text(state.name);
      if (state.alarm)
        for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return text;
    }
    case Kind::text: return std::string(v.text());
    default: return std::to_string(v.whole());
  }
}

template <class Record>
bool shown(Published::Field<Record> const& field, Summary summary) {
  return !field.summary.heading.empty() && (summary == Summary::board || field.summary.rack);
}

// The headings: the name's, then the others'.
template <class Record, std::size_t N>
std::vector<std::string> headings(Published::Field<Record> const (&fields)[N], Summary summary) {
  std::vector<std::string> out;
  for (bool const names : {true, false})
    for (auto const& f : fields)
      if (shown(f, summary) && f.summary.names == names) out.emplace_back(f.summary.heading);
  return out;
}

// One element's cells, in the order of headings(). The summary marks an
// element removed from the configuration at its name.
template <class Record, std::size_t N>
std::vector<std::string> cells(Published::Field<Record> const (&fields)[N], Record const& record,
                               Summary summary) {
  std::vector<std::string> out;
  for (bool const names : {true, false}) {
    for (auto const& f : fields) {
      if (!shown(f, summary) || f.summary.names != names) continue;
      out.push_back(summaryText(f, Published::valueFor(f, f.summary.read, record)));
      if constexpr (requires { record.configured; }) {
        if (names && summary == Summary::board && !record.configured) out.back() += " (removed)";
      }
    }
  }
  return out;
}

}  // namespace Sim::Text
