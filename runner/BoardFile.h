// Runner::loadBoardFile: the board a runner serves, read from a file in the
// scenario format with the scenario's own reader and checks (a syntax error
// names its line and column, a wrong value its key path; see
// docs/sim-contract.md). A board file is a scenario's board part: the cell,
// the operational mode, the fans, sensors and LED blocks. Everything else a
// scenario may hold is ignored, each with a warning that names its key:
// the timeline (events) and the bus faults, since a board is not a script;
// the run's end (until), since a service runs until it is stopped; and,
// unless the bus is the board file's own model chip (--bus sim), the chip's
// physics (chip, registers, calibration, seed, and the physics keys of
// fans and sensors), since a real chip has its own.
#pragma once
#include <string>
#include <vector>

#include "scenario/Scenario.h"

namespace Runner {

// Which of the board file's chip keys the bus uses.
enum class ChipKeys {
  ignored,  // a real bus, or sim:SCENARIO (the model is the scenario's)
  used,     // sim: the model chip of the board file itself
};

struct BoardFile {
  Sim::Scenario board;
  std::vector<std::string> warnings;  // each "key: what is ignored and why"
};

// Throws Sim::ScenarioError, whose text names the file.
BoardFile loadBoardFile(std::string const& path, ChipKeys chipKeys);

}  // namespace Runner
