// Sim::scenarioWarnings: mistakes in a scenario that pass the parser, because
// the run can go on, but that make the run do something other than what its
// author most likely meant. sb820-sim prints each on standard error and
// writes it as a "warning" line at the start of the event log.
#pragma once
#include <string>
#include <vector>

#include "scenario/Scenario.h"

namespace Sim {

//   - an event after the scenario's until: it is never applied (unless
//     --until sets the run's end: cutting the timeline short is then the
//     user's choice, and a longer run reaches the event);
//   - two LED blocks on one pin register: each block's writes overwrite the
//     other's light;
//   - fans on one PWM group whose requests make the agent aim at different
//     speeds: the group has one duty register, so it takes the duty of
//     whichever fan the agent polled last;
//   - keys of a replaceFan or replaceSensor object that change nothing: the
//     agent keeps a replaced fan's set-up (its speed controller with maxRpm
//     and pulses, its environment records) and a replaced sensor's
//     environment records, the board keeps the request in force, and the
//     model chip keeps a sensor's temperature.
//
// Framework-free, like the parser: the checks walk the timeline in time
// order over the scenario alone.
struct ScenarioWarning {
  std::string where;  // a key path, such as "events[3].speed"
  std::string what;
};

// untilGiven: the command line sets the run's end (--until).
std::vector<ScenarioWarning> scenarioWarnings(Scenario const& scenario, bool untilGiven);

}  // namespace Sim
