// What the chip model is told about the hardware on its board: each fan's
// physics, each temperature input's thermal node, each LED block's pins,
// the faults, and the registers at power-on. Plain values in the model's
// own units (duties and noise as fractions, a fan's full speed resolved), so
// that the model knows nothing of how a board is described; the simulator
// converts its scenario into them (sim/ModelInputs.h). A thermal node's
// physics need no conversion: scenario and model share SensorPhysics.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "scenario/SensorPhysics.h"

namespace Sim::Model {

// A fan's rotor: stopped below stallDuty, minRpm at it, rising linearly to
// fullRpm at full duty, reached through a first-order lag.
struct FanInput {
  unsigned id = 0;
  unsigned group = 0;   // the PWM group whose duty drives it
  unsigned pulses = 2;  // tach pulses per revolution
  double fullRpm = 10000;
  double stallDuty = 15.0 / 100.0;  // 0 to 1
  double minRpm = 0;
  double tauUp = 1.5;          // seconds, speeding up
  double tauDown = 3.0;        // seconds, slowing down
  double noise = 0.3 / 100.0;  // tach noise, relative standard deviation
};

// A temperature input's thermal node: the scenario's physics as they are
// (SensorPhysics is in the model's units already), under its input.
struct ThermalInput : SensorPhysics {
  unsigned input = 0;
};

// An LED block's pin registers (RegisterMap's kNoPin: the element is missing).
struct LedPins {
  std::string name;
  std::uint32_t red = 0;
  std::uint32_t green = 0;
};

// A temperature input's wiring: intact, open (reads full scale) or shorted
// (reads the lowest code).
enum class SensorFault { none, open, shortCircuit };

// The chip as it comes out of reset on one board.
struct PowerOn {
  std::map<std::uint32_t, std::uint8_t> registers;  // bytes other than their reset values
  std::uint8_t calibration = 0;  // the calibration register's byte, unless registers names it
  std::uint64_t seed = 1;        // the tach noise's
};

}  // namespace Sim::Model
