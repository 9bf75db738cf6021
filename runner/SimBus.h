// Runner::newSimChip: the bus "sim[:SCENARIO]", the simulator's model chip
// in the runner's own process, so that the runner can be tried with no
// hardware at all. It runs on the runner's wall clock.
//
// Without a scenario the chip is the board file's own board: the board
// tells it its fans, sensors and LED blocks, with the physics keys the
// board file gives. With one, the chip is the scenario's board (its
// hardware, physics, calibration and power-on registers; its timeline is
// not played), and the board file's records only describe it to the agent.
#pragma once
#include <string>

#include "kiv/Ptr.h"
#include "scenario/Scenario.h"
#include "sim/Chip.h"

namespace Runner {

// board: the board file's board. Throws Sim::ScenarioError when the
// scenario file does not read.
Kiv::Ptr<Sim::Chip> newSimChip(Sim::Scenario const& board, std::string const& scenarioPath);

}  // namespace Runner
