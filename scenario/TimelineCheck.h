// Sim::checkTimeline: the scenario's events checked against the board they
// will meet, in the order they will run (by time, file order among equal
// times): an event may only name a fan, sensor or LED block that exists at
// its time, except that a removed fan's request record and a removed fan's
// or sensor's hardware stay within reach of speed and fault events.
//
// A failure is a ScenarioError naming the event's path and time, e.g.
// "demo.json: events[3].removeFan: there is no fan 7 at 12 s".
#pragma once
#include "scenario/Scenario.h"

namespace Sim {

void checkTimeline(Scenario const& scenario);

}  // namespace Sim
