// Sim::warnUnmodelled: what the model chip cannot give a board element (a
// fan without tach registers or PWM output, an input without its reading
// registers), said once on standard error before the run starts, so that a
// flat curve is not mistaken for the agent's doing.
#pragma once
#include "scenario/Scenario.h"

namespace Sim {

// Nothing for the register chip, which models no hardware.
void warnUnmodelled(Scenario const& scenario);

}  // namespace Sim
