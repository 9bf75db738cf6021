// The scenario's board as the chip model takes it: each fan's physics, each
// sensor's thermal node, each LED block's pins, a fault, and the chip at
// power-on, converted from the scenario's structs into the model's own
// inputs (sim/model/PhysicsInputs.h). Building a board goes through here, so
// that the model needs nothing of the scenario format.
#pragma once
#include "scenario/Scenario.h"
#include "sim/Chip.h"
#include "sim/model/PhysicsInputs.h"

namespace Sim {

// A fan without fullRpm reaches its maxRpm at full duty.
Model::FanInput fanInput(FanEntry const& entry);
Model::ThermalInput thermalInput(SensorEntry const& entry);
Model::LedPins ledPins(LedEntry const& entry);
// Board index i of a rack draws its tach noise from the scenario's seed + i,
// so that copies of one board differ as real ones do; board 0 is the board a
// single run has.
Model::PowerOn powerOn(Scenario const& scenario, unsigned index);
// A fault event handed to the chip: a fan's stall, a sensor input's wiring.
void faultIs(Chip& chip, FaultArg const& fault);

}  // namespace Sim
