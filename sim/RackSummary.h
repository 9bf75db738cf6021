// Sim::rackTable: the summary of a rack of boards. One line of totals (fans
// and sensors by health), then the few worst fans and the few worst sensors
// across the rack, each under its cell: failed before unknown before
// healthy, and among equals the fan furthest from its request and the
// hottest sensor first; where every fan is working (every sensor
// plausible) one line says so instead. A rack of a thousand boards reads in
// a dozen lines.
#pragma once
#include <string>
#include <vector>

#include "sim/BoardRun.h"

namespace Sim {

std::string rackTable(std::vector<BoardRun const*> const& boards, std::size_t worst = 5);

}  // namespace Sim
