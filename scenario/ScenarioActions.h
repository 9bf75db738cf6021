// The timeline's actions in a scenario file: the table of action names, and
// the reader of an event ({"at": seconds, <action>: argument}) and of each
// action's argument. A steering request from outside the process takes the
// same readers (parseAction), so that both are checked alike.
#pragma once
#include "scenario/Scenario.h"
#include "scenario/ScenarioNode.h"

namespace Sim {

// The argument of action; a fault needs the model chip.
EventArg readArg(Action action, ScenarioNode const& n, ChipKind chip);
Event readEvent(ScenarioNode const& n, ChipKind chip);

}  // namespace Sim
