/*
 * Renders one snapshot as text: board fields as "heading: value" lines, then a table each for
 * fans, sensors and LED blocks. The published field tables decide which columns appear and in what
 * order.
 */
#include "sim/Summary.h"

#include <sstream>

#include "published/BoardFields.h"
#include "sim/Snapshot.h"
#include "sim/SummaryColumns.h"

namespace Sim {

namespace {

using Text::Summary;

template <class Record, std::size_t N>
void print(std::ostream& out, Published::Field<Record> const (&fields)[N],
           std::vector<Record> const& records) {
  // Headings and cells must be picked with the same Summary value, or the columns would no longer
  // match.
  Text::Table t(Text::headings(fields, Summary::board));
  for (Record const& r : records) t.row(Text::cells(fields, r, Summary::board));
  t.print(out);
}

}  // namespace

std::string statusTable(Board const& board, Chip& chip, StatusWatch const& watch) {
  Published::BoardSnapshot const s = snapshot(board, chip, watch);
  std::ostringstream out;
  for (auto const& f : Published::kBoardFields) {
    if (f.summary.heading.empty()) continue;
    out << "  " << f.summary.heading << ": "
        << Text::summaryText(f, Published::valueFor(f, f.summary.read, s)) << "\n\n";
  }
  bool apart = false;  // a blank line between tables
  auto const table = [&](auto const& fields, auto const& records) {
    // Returns before apart is touched, so a board without fans starts with its sensor table and no
    // stray blank line.
    if (records.empty()) return;
    if (apart) out << '\n';
    print(out, fields, records);
    apart = true;
  };
  table(Published::kFanFields, s.fans);
  table(Published::kSensorFields, s.sensors);
  table(Published::kLedFields, s.leds);
  return out.str();
}

}  // namespace Sim
