// What the chip model is told about the hardware on its board: each fan's
// physics, each temperature input's thermal node, each LED block's pins,
// the faults, and the registers at power-on. The model's own plain values,
// in its own units (duties and noise as fractions), so that the model knows
// nothing of how a board is described; the simulator converts its scenario
// into them (sim/ModelInputs.h).
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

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

// A temperature input's thermal node:
//   capacity dT/dt = load - (still + cooling * airflow) (T - ambient)
// where airflow is the sum of rpm / fullRpm over the fans that cool it.
struct ThermalInput {
  unsigned input = 0;
  double ambient = 25.0;                      // degrees Celsius
  double load = 10.0;                         // watts
  double capacity = 100.0;                    // joules per kelvin
  double cooling = 1.0;                       // watts per kelvin for one fan at full speed
  double still = 0.2;                         // watts per kelvin without airflow
  std::optional<double> start;                // starting temperature; the steady state when absent
  std::optional<std::vector<unsigned>> fans;  // cooling fans by id; all when absent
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
