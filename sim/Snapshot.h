// Sim::snapshot: what a simulated board publishes now, as every outward
// view reads it (published/BoardSnapshot.h): the records, what the chip
// does, and what the status watch saw the agent publish.
#pragma once
#include "published/BoardSnapshot.h"
#include "sim/Board.h"
#include "sim/Chip.h"
#include "sim/StatusWatch.h"

namespace Sim {

// The time, the mode and every fan, sensor and LED block of the board; the
// run's own fields (cell, source, chip kind, until, counts) are the
// caller's. A fan's speed, a sensor's temperature and maximum count only
// once the agent has written them (before that the record holds its
// default); a fan or sensor removed from the configuration stays, marked.
Published::BoardSnapshot snapshot(Board const& board, Chip& chip, StatusWatch const& watch);

}  // namespace Sim
