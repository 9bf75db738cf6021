/*
 * Joins three sources into text tables: the board's records, the chip's present values and the
 * watch's counts of what was published. A missing number travels as NaN, which fixed() prints as
 * "-", so most absent values need no branch of their own. Each table is left out, heading
 * included, when it would have no rows. Nothing is kept between calls; the text is built afresh
 * from the state at that moment.
 */
#include "sim/Summary.h"

#include <limits>
#include <sstream>

#include "sim/TextTable.h"

namespace Sim {

namespace {

using Text::fanHealth;
using Text::fixed;
using Text::sensorHealth;
using Text::Table;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The chip configuration's opMode as the agent takes it.
std::string modeName(U32 mode) {
  switch (mode) {
    case 0: return "normalMode";
    case 1: return "diagsMode (fan control frozen, light settings not applied)";
    default: return "opMode " + std::to_string(mode) + " (treated as normalMode)";
  }
}

}  // namespace

std::string statusTable(Board const& board, Chip& chip, StatusWatch const& watch) {
  std::ostringstream out;
  auto const& config = *board.config();
  auto const& fanController = *config.fanController();
  out << "  operational mode: " << modeName(config.opMode()) << "\n\n";
  if (!board.fans().empty()) {
    Table t({"fan", "group", "request", "target", "duty", "rpm", "speed", "health"});
    for (auto const& [id, records] : board.fans()) {
      FanEntry const& entry = records.entry;
      // The board can hold records for a fan the configuration does not have; its row stays and
      // its label gains " (removed)".
      bool const configured = static_cast<bool>(fanController.fanConfig(Hardware::FanController::FanId(id)));
      double const request = records.envConfig ? records.envConfig->speed() : kNaN;
      double const duty = chip.dutyPercent(entry.group).value_or(kNaN);
      double const rpm = chip.fanRpm(id).value_or(kNaN);
      auto const& status = records.envStatus;
      // The published speed needs both a status object and a speed counted by the watch, so a
      // status that has had no speed yet shows "-" and not a number.
      t.row({entry.label + (configured ? "" : " (removed)"), std::to_string(entry.group),
             fixed(request, 0, " %"), fixed(records.target, 0, " %"), fixed(duty, 0, " %"), fixed(rpm, 0),
             status && watch.fanSpeeds(id) ? fixed(status->speed().value(), 0, " %") : "-",
             status ? fanHealth(status->hwStatus()) : "-"});
    }
    t.print(out);
  }
  if (!board.sensors().empty()) {
    // The mode line already ends in a blank line, so another one is wanted only when a table came
    // before.
    if (!board.fans().empty()) out << '\n';
    Table t({"sensor", "board", "temperature", "maximum", "health", "readings", "rejections"});
    for (auto const& [input, records] : board.sensors()) {
      bool const configured = static_cast<bool>(config.tempSensor(Hardware::Sb820::Sb820TempInput(input)));
      auto const& status = records.envStatus;
      auto const counts = watch.sensorCounts(input);
      // Temperature and maximum each depend on their own count, as one may have been published
      // without the other.
      t.row({records.entry.label + (configured ? "" : " (removed)"),
             fixed(chip.sensorTemperature(input).value_or(kNaN), 1, " °C"),
             status && counts.readings ? fixed(status->temperature().value(), 1, " °C") : "-",
             status && counts.maxima ? fixed(status->maxTemperature().value(), 1, " °C") : "-",
             status ? sensorHealth(status->hwStatus()) : "-", status ? std::to_string(counts.readings) : "-",
             status ? std::to_string(counts.rejections) : "-"});
    }
    t.print(out);
  }
  if (!config.ledBlock().empty()) {
    if (!board.fans().empty() || !board.sensors().empty()) out << '\n';
    Table t({"LED", "state", "flashing"});
    for (auto const& [name, block] : config.ledBlock()) {
      auto const& light = block->ledConfig()->lightSetting();
      // A flash period of 0.5 prints as "every 0.50 s", and one of 0 as "no".
      t.row({name.string(), chip.ledState(block->redOffset(), block->greenOffset()),
             light.flashPeriod > 0 ? "every " + fixed(light.flashPeriod, 2, " s") : "no"});
    }
    t.print(out);
  }
  return out.str();
}

}  // namespace Sim
