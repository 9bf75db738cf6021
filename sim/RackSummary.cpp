/*
 * Condenses the boards of a rack into a text of up to three tables. One pass over the boards turns
 * each fan and sensor into a flat line with a rank, and counts the lines by that rank for the
 * totals. The lines are then partly sorted, worst first, and the first few are printed. NaN stands
 * for a value that is not available, and the sort rules handle it explicitly.
 */
#include "sim/RackSummary.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "sim/TextTable.h"

namespace Sim {

namespace {

using Text::fixed;
using Text::Table;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Healthy last: a failed element (2 for fans, 3 for sensors) first, then
// implausible, then unknown (no status, or not yet published).
int fanRank(unsigned health) { return health == 2 ? 0 : health == 1 ? 2 : 1; }
// The rank is also the index into sensorHealth, so the two must change together: health 3 gives 0,
// 2 gives 1, 1 gives 3, and 0 falls through to 2.
int sensorRank(unsigned health) { return health == 3 ? 0 : health == 2 ? 1 : health == 1 ? 3 : 2; }

struct FanLine {
  unsigned cell;
  unsigned id;
  // Borrowed from the board, not copied, so a line is good only while the board keeps the record.
  Board::FanRecords const* records;
  int rank;
  double request, speed, rpm;
  // A request of 80 and a speed of 65 give 15. With either one unknown the result is -1, below
  // every real gap, so such a fan sorts last within its rank and no NaN reaches the comparison.
  double gap() const { return std::isnan(speed) || std::isnan(request) ? -1.0 : std::abs(speed - request); }
};

struct SensorLine {
  unsigned cell;
  unsigned input;
  Board::SensorRecords const* records;
  int rank;
  double board, published, maximum;
  unsigned long readings, rejections;
};

}  // namespace

std::string rackTable(std::vector<BoardRun const*> const& boards, std::size_t worst) {
  std::vector<FanLine> fans;
  std::vector<SensorLine> sensors;
  unsigned long fanHealth[3] = {0, 0, 0};        // failed, unknown, working
  unsigned long sensorHealth[4] = {0, 0, 0, 0};  // failed, implausible, unknown, plausible
  for (BoardRun const* b : boards) {
    for (auto const& [id, r] : b->board().fans()) {
      auto const& status = r.envStatus;
      // A status record can exist before a speed was published; its value must not pass for a
      // measurement.
      bool const published = status && b->watch().fanSpeeds(id) > 0;
      FanLine const line{b->cell(),
                         id,
                         &r,
                         fanRank(status ? status->hwStatus() : 0),
                         r.envConfig ? r.envConfig->speed() : kNaN,
                         published ? status->speed().value() : kNaN,
                         b->chip().fanRpm(id).value_or(kNaN)};
      // fanRank() yields 0 to 2, matching the order failed, unknown, working in the array.
      ++fanHealth[line.rank];
      fans.push_back(line);
    }
    for (auto const& [input, r] : b->board().sensors()) {
      auto const& status = r.envStatus;
      auto const counts = b->watch().sensorCounts(input);
      SensorLine const line{b->cell(),
                            input,
                            &r,
                            sensorRank(status ? status->hwStatus() : 0),
                            b->chip().sensorTemperature(input).value_or(kNaN),
                            status && counts.readings ? status->temperature().value() : kNaN,
                            status && counts.maxima ? status->maxTemperature().value() : kNaN,
                            counts.readings,
                            counts.rejections};
      ++sensorHealth[line.rank];
      sensors.push_back(line);
    }
  }
  std::ostringstream out;
  Table totals({"boards", "fans", "working", "unknown", "failed", "sensors", "plausible", "implausible",
                "unknown", "failed"});
  totals.row({std::to_string(boards.size()), std::to_string(fans.size()), std::to_string(fanHealth[2]),
              std::to_string(fanHealth[1]), std::to_string(fanHealth[0]), std::to_string(sensors.size()),
              std::to_string(sensorHealth[3]), std::to_string(sensorHealth[1]),
              std::to_string(sensorHealth[2]), std::to_string(sensorHealth[0])});
  totals.print(out);

  // Puts NaN below every number: hotter(70, NaN) is true and hotter(NaN, 70) is false. Two NaNs
  // give false both ways, which counts as a tie and keeps the ordering consistent.
  auto const hotter = [](double a, double b) { return !std::isnan(a) && (std::isnan(b) || a > b); };
  if (!fans.empty()) {
    std::size_t const n = std::min(worst, fans.size());
    // Only the first n places are put in order, which is enough for printing. The cap at
    // fans.size() keeps the middle iterator in range when there are fewer fans than asked for.
    std::partial_sort(fans.begin(), fans.begin() + static_cast<std::ptrdiff_t>(n), fans.end(),
                      [](FanLine const& a, FanLine const& b) {
                        if (a.rank != b.rank) return a.rank < b.rank;
                        if (a.gap() != b.gap()) return a.gap() > b.gap();
                        // Cell and then id settle ties, so equal boards give the same table on
                        // every run.
                        return a.cell != b.cell ? a.cell < b.cell : a.id < b.id;
                      });
    out << "\n  worst fans\n";
    Table t({"cell", "fan", "request", "rpm", "speed", "health"});
    for (std::size_t i = 0; i < n; ++i) {
      FanLine const& f = fans[i];
      t.row({std::to_string(f.cell), f.records->entry.label, fixed(f.request, 0, " %"), fixed(f.rpm, 0),
             fixed(f.speed, 0, " %"),
             f.records->envStatus ? Text::fanHealth(f.records->envStatus->hwStatus()) : "-"});
    }
    t.print(out);
  }
  if (!sensors.empty()) {
    std::size_t const n = std::min(worst, sensors.size());
    std::partial_sort(sensors.begin(), sensors.begin() + static_cast<std::ptrdiff_t>(n), sensors.end(),
                      [&](SensorLine const& a, SensorLine const& b) {
                        if (a.rank != b.rank) return a.rank < b.rank;
                        // Asking both ways round tells a real difference from a tie; only a tie
                        // goes on to cell and input.
                        if (hotter(a.published, b.published) || hotter(b.published, a.published)) {
                          return hotter(a.published, b.published);
                        }
                        return a.cell != b.cell ? a.cell < b.cell : a.input < b.input;
                      });
    out << "\n  worst sensors\n";
    Table t({"cell", "sensor", "board", "temperature", "maximum", "health", "readings", "rejections"});
    for (std::size_t i = 0; i < n; ++i) {
      SensorLine const& x = sensors[i];
      auto const& status = x.records->envStatus;
      t.row({std::to_string(x.cell), x.records->entry.label, fixed(x.board, 1, " °C"),
             fixed(x.published, 1, " °C"), fixed(x.maximum, 1, " °C"),
             status ? Text::sensorHealth(status->hwStatus()) : "-", status ? std::to_string(x.readings) : "-",
             status ? std::to_string(x.rejections) : "-"});
    }
    t.print(out);
  }
  return out.str();
}

}  // namespace Sim
