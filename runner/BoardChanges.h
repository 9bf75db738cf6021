// Runner::boardChanges: what changed between the board a runner serves and
// the board file read again (SIGHUP), as the configuration changes that
// bring the records from one to the other, in the scenario's own event
// kinds so that the board applies them exactly as a timeline's.
//
//   - an element that is gone is removed, a new one added;
//   - a fan or sensor whose record changed (group, maxRpm, pulses, the
//     environment records it has) is removed and added again, because the
//     agent keeps a replaced record's set-up: only a new fan set-up takes a
//     new maxRpm or group; so is an LED block whose pins changed;
//   - a change of a fan's request alone is a speed request, of a sensor's
//     offset alone an offset, of an LED block's light setting alone a light
//     setting, of the operational mode a mode change;
//   - a change of what only the runner shows (a label) or of the model
//     chip's physics replaces the record, which the agent takes in place.
// Removals come first, then additions and changes, in the file's order.
// The cell cannot change while the agent runs: a new cell is reported, not
// applied.
#pragma once
#include <string>
#include <vector>

#include "scenario/Scenario.h"

namespace Runner {

struct BoardChanges {
  std::vector<Sim::Event> events;  // "at" is left 0
  std::vector<std::string> said;   // one text per change: "fan 5 added"
  std::vector<std::string> refused;
};

BoardChanges boardChanges(Sim::Scenario const& running, Sim::Scenario const& next);

}  // namespace Runner
