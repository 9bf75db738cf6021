// Sim::markEvent: a scenario event as the plot labels it, under the label of
// the fan or sensor it concerns, so that a picture shows why a curve bends.
#pragma once
#include "scenario/Scenario.h"
#include "sim/Board.h"
#include "sim/PlotRecorder.h"

namespace Sim {

// Marks the event at Kiv::now() (nothing for lights, pokes and bus faults).
// Runs before the board applies the event, so that a removed fan or sensor
// still has its label.
void markEvent(PlotRecorder& recorder, Event const& e, Board const& board);

}  // namespace Sim
