// The readers of the board's elements in a scenario file: a fan, a sensor,
// an LED block (with its light setting) and a bus-fault rule, each checked
// field by field (the values a client steers through SteeredValues.h) and
// built into its scenario struct. The board's lists and the timeline's add
// and replace events share them.
#pragma once
#include "scenario/Scenario.h"
#include "scenario/ScenarioNode.h"

namespace Sim {

FanEntry readFan(ScenarioNode const& n);
SensorEntry readSensor(ScenarioNode const& n);
// The light keys of an LED block or a light event (all optional).
LightEntry readLight(ScenarioNode const& n);
LedEntry readLed(ScenarioNode const& n);
// A bus-fault rule; "none" (clear every rule) only where clearing is allowed.
BusFaultEntry readBusFault(ScenarioNode const& n, bool clearing);

}  // namespace Sim
