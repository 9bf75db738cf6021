// Sim::reportStart: what a run says about its scenario before the agent
// starts, at t = 0.
//
// The event log's first line is a "board" line: the board as loaded, every
// default filled in (the cell, the chip, the operational mode, the run's end,
// the registers set before the start, and each fan, sensor and LED block with
// the keys of the scenario format, the model chip's physics included), so a
// log says what it is a log of. Then every scenario warning (see
// ScenarioWarnings.h) goes to standard error and becomes a "warning" line.
#pragma once
#include "sim/EventLog.h"
#include "sim/Scenario.h"

namespace Sim {

// until: the run's end as the run uses it; untilGiven: set by --until.
void reportStart(EventLog& log, Scenario const& scenario, double until, bool untilGiven);

// The "board" line's description, without "t" and "ev".
EventLog::Line boardDescription(Scenario const& scenario, double until);

}  // namespace Sim
