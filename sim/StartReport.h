// Sim::reportStart: what a run says about its scenario before the agents
// start, at t = 0: the board as loaded and every scenario warning, so that a
// log says what it is a log of.
#pragma once
#include <nlohmann/json.hpp>

#include <vector>

#include "scenario/Scenario.h"
#include "sim/EventLog.h"

namespace Sim {

// The event log's first line is a "board" line: the board as loaded, every
// default filled in (the cell, the chip, the operational mode, the run's end,
// the registers set before the start, and each fan, sensor and LED block with
// the keys of the scenario format, the model chip's physics included), so a
// log says what it is a log of. A rack writes one per board, on the board's
// log, which puts the board's cell right after "ev" (the description then
// leaves its own "cell" out) and gives the board's own tach seed. Then every
// scenario warning (see ScenarioWarnings.h) goes to standard error and
// becomes a "warning" line.
//
// boardLogs: one log per board, in cell order (one for a single board);
// until: the run's end as the run uses it; untilGiven: set by --until.
void reportStart(std::vector<EventLog*> const& boardLogs, EventLog& log, Scenario const& scenario,
                 double until, bool untilGiven);

// The "board" line's description, without "t" and "ev", of board index of a
// rack (0: a single board).
nlohmann::ordered_json boardDescription(Scenario const& scenario, double until, unsigned index = 0);

}  // namespace Sim
