// Sim::statusTable: the table sb820-sim shows at the end of a run, and live
// while it runs on the wall clock: what each fan, sensor and LED block of the
// board is doing and what the agent published about it.
#pragma once
#include <string>

#include "sim/Board.h"
#include "sim/Chip.h"
#include "sim/StatusWatch.h"

namespace Sim {

// Under a line with the operational mode, each fan and sensor under its
// label: per fan its request, the speed the agent targets for it (full speed
// below 30 %), the duty in its group's PWM register, the rotor's rpm (model
// chip) and what the agent published; per sensor the board's temperature
// (model chip), what the agent published, and how many readings it published
// and rejected; per LED block the state of its pins and its flashing. The
// columns are the summary columns of published/BoardFields.h.
std::string statusTable(Board const& board, Chip& chip, StatusWatch const& watch);

}  // namespace Sim
