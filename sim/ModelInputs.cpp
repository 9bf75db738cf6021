/*
 * Copies scenario entries into the chip model's input structs without keeping state, scaling
 * percentages to fractions; only faultIs acts on a chip.
 */
#include "sim/ModelInputs.h"

namespace Sim {

Model::FanInput fanInput(FanEntry const& entry) {
  FanPhysics const& p = entry.physics;
  Model::FanInput in;
  in.id = entry.id;
  in.group = entry.group;
  in.pulses = entry.pulses;
  in.fullRpm = p.fullRpm.value_or(entry.maxRpm);
  // Percent becomes a fraction, as for noise below: 25 gives 0.25.
  in.stallDuty = p.stallDuty / 100.0;
  in.minRpm = p.minRpm;
  in.tauUp = p.tauUp;
  in.tauDown = p.tauDown;
  in.noise = p.noise / 100.0;
  return in;
}

Model::ThermalInput thermalInput(SensorEntry const& entry) { return {entry.physics, entry.input}; }

Model::LedPins ledPins(LedEntry const& entry) { return {entry.name, entry.red, entry.green}; }

Model::PowerOn powerOn(Scenario const& scenario, unsigned index) {
  return {scenario.registers, scenario.calibration, scenario.seed + index};
}

void faultIs(Chip& chip, FaultArg const& fault) {
  // For a fan, every kind but stall releases the rotor, so none ends an earlier stall.
  if (fault.onFan) {
    chip.fanStalledIs(fault.target, fault.kind == FaultKind::stall);
    return;
  }
  switch (fault.kind) {
    case FaultKind::open: chip.sensorFaultIs(fault.target, Model::SensorFault::open); break;
    case FaultKind::shortCircuit: chip.sensorFaultIs(fault.target, Model::SensorFault::shortCircuit); break;
    // A stall means nothing to a sensor input, so it clears the input's fault just as none does.
    case FaultKind::none:
    case FaultKind::stall: chip.sensorFaultIs(fault.target, Model::SensorFault::none); break;
  }
}

}  // namespace Sim
