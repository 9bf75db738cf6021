/*
 * Builds the text summary of a rack by taking one snapshot per board and flattening the fans and
 * sensors into lines that carry their cell and a severity rank. The rank serves twice, as the
 * index into the health counts and as the first sort key. The totals come first, then for fans and
 * for sensors either a single line saying all are well or a table of the worst. The lines point
 * into the snapshots, which therefore have to stay in place until the text is finished.
 */
#include "sim/RackSummary.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "published/BoardFields.h"
#include "sim/Snapshot.h"
#include "sim/SummaryColumns.h"

namespace Sim {

namespace {

using Published::FanSnapshot;
using Published::SensorSnapshot;
using Text::Summary;

// Stands for a missing reading. NaN compares unequal even to itself, so the orderings below test
// for it explicitly.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Healthy last: a failed element (2 for fans, 3 for sensors) first, then
// implausible, then unknown (no status, or not yet published).
int fanRank(unsigned health) { return health == 2 ? 0 : health == 1 ? 2 : 1; }
// Health 3, 2, 0 and 1 give ranks 0, 1, 2 and 3; other values count as unknown. A change here must
// be matched in the order of the sensorHealth counts.
int sensorRank(unsigned health) { return health == 3 ? 0 : health == 2 ? 1 : health == 1 ? 3 : 2; }

// A fan with the cell it sits in. gap() is the distance between speed and request: 40 against 55
// gives 15. With either one missing it is -1, which sorts after every real gap and, unlike NaN,
// keeps the comparison consistent.
struct FanLine {
  unsigned cell;
  FanSnapshot const* fan;
  int rank;
  double gap() const {
    double const speed = fan->speed.value_or(kNaN);
    double const request = fan->request.value_or(kNaN);
    return std::isnan(speed) || std::isnan(request) ? -1.0 : std::abs(speed - request);
  }
};

// The sensor counterpart of FanLine; its temperature is compared directly in the sort.
struct SensorLine {
  unsigned cell;
  SensorSnapshot const* sensor;
  int rank;
};

// The worst lines' table: the cell, then the record kind's rack columns.
template <class Record, std::size_t N, class Line>
void printWorst(std::ostream& out, Published::Field<Record> const (&fields)[N],
                std::vector<Line> const& lines, std::size_t n, Record const* Line::*record) {
  // Headings and cells come from the same fields and the same rack selection, so they line up. The
  // first n lines must already be in order, and n must not exceed their number.
  std::vector<std::string> heading = {"cell"};
  for (auto& h : Text::headings(fields, Summary::rack)) heading.push_back(std::move(h));
  Text::Table t(std::move(heading));
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<std::string> row = {std::to_string(lines[i].cell)};
    for (auto& c : Text::cells(fields, *(lines[i].*record), Summary::rack)) row.push_back(std::move(c));
    t.row(std::move(row));
  }
  t.print(out);
}

}  // namespace

std::string rackTable(std::vector<BoardRun const*> const& boards, std::size_t worst) {
  std::vector<Published::BoardSnapshot> snapshots;
  snapshots.reserve(boards.size());
  // All snapshots are taken before any pointer into them is kept, and snapshots[i] belongs to
  // boards[i].
  for (BoardRun const* b : boards) snapshots.push_back(snapshot(b->board(), b->chip(), b->watch()));

  std::vector<FanLine> fans;
  std::vector<SensorLine> sensors;
  unsigned long fanHealth[3] = {0, 0, 0};        // failed, unknown, working
  unsigned long sensorHealth[4] = {0, 0, 0, 0};  // failed, implausible, unknown, plausible
  for (std::size_t i = 0; i < boards.size(); ++i) {
    for (FanSnapshot const& f : snapshots[i].fans) {
      // A fan without a health counts as 0, which ranks as unknown.
      FanLine const line{boards[i]->cell(), &f, fanRank(f.health.value_or(0))};
      ++fanHealth[line.rank];
      fans.push_back(line);
    }
    for (SensorSnapshot const& s : snapshots[i].sensors) {
      SensorLine const line{boards[i]->cell(), &s, sensorRank(s.health.value_or(0))};
      ++sensorHealth[line.rank];
      sensors.push_back(line);
    }
  }
  std::ostringstream out;
  Text::Table totals({"boards", "fans", "working", "unknown", "failed", "sensors", "plausible", "implausible",
                      "unknown", "failed"});
  // The counts are indexed by rank, worst first, so they are read backwards to print the healthy
  // ones first.
  totals.row({std::to_string(boards.size()), std::to_string(fans.size()), std::to_string(fanHealth[2]),
              std::to_string(fanHealth[1]), std::to_string(fanHealth[0]), std::to_string(sensors.size()),
              std::to_string(sensorHealth[3]), std::to_string(sensorHealth[1]),
              std::to_string(sensorHealth[2]), std::to_string(sensorHealth[0])});
  totals.print(out);

  // A known temperature beats a missing one, and two missing ones tie, so neither is hotter.
  auto const hotter = [](double a, double b) { return !std::isnan(a) && (std::isnan(b) || a > b); };
  // A rack where all is well says so rather than list healthy elements as its worst.
  auto const allWell = [&out](std::size_t n, char const* what, Published::StateName const& state) {
    out << "\n  all " << n << ' ' << what << (n == 1 ? " " : "s ") << state.name << '\n';
  };
  // The two indices differ because fanHealth goes by rank, where working is 2, while the state
  // name is taken at 1. Without fans, neither branch prints anything.
  if (!fans.empty() && fanHealth[2] == fans.size()) {
    allWell(fans.size(), "fan", Published::kFanStates[1]);
  } else if (!fans.empty()) {
    std::size_t const n = std::min(worst, fans.size());
    // Only the first n lines are put in order, which is all that gets printed; the rest are left
    // in no particular order.
    std::partial_sort(fans.begin(), fans.begin() + static_cast<std::ptrdiff_t>(n), fans.end(),
                      [](FanLine const& a, FanLine const& b) {
                        // Rank outweighs gap: a failed fan 2 off its request comes before an
                        // unknown one 30 off. Cell and id settle ties, so the choice does not
                        // depend on the sort.
                        if (a.rank != b.rank) return a.rank < b.rank;
                        if (a.gap() != b.gap()) return a.gap() > b.gap();
                        return a.cell != b.cell ? a.cell < b.cell : a.fan->id < b.fan->id;
                      });
    out << "\n  worst fans\n";
    printWorst(out, Published::kFanFields, fans, n, &FanLine::fan);
  }
  if (!sensors.empty() && sensorHealth[3] == sensors.size()) {
    allWell(sensors.size(), "sensor", Published::kSensorStates[1]);
  } else if (!sensors.empty()) {
    std::size_t const n = std::min(worst, sensors.size());
    std::partial_sort(sensors.begin(), sensors.begin() + static_cast<std::ptrdiff_t>(n), sensors.end(),
                      [&](SensorLine const& a, SensorLine const& b) {
                        double const ta = a.sensor->temperature.value_or(kNaN);
                        double const tb = b.sensor->temperature.value_or(kNaN);
                        if (a.rank != b.rank) return a.rank < b.rank;
                        // Testing both directions lets equal or missing temperatures fall through
                        // to cell and input.
                        if (hotter(ta, tb) || hotter(tb, ta)) return hotter(ta, tb);
                        return a.cell != b.cell ? a.cell < b.cell : a.sensor->input < b.sensor->input;
                      });
    out << "\n  worst sensors\n";
    printWorst(out, Published::kSensorFields, sensors, n, &SensorLine::sensor);
  }
  return out.str();
}

}  // namespace Sim
