// Sim::SensorPhysics: a temperature input's thermal node on the model chip,
// as a scenario describes it and as the chip model solves it (one struct for
// both: its fields are physical quantities in the units the model uses).
#pragma once
#include <optional>
#include <vector>

namespace Sim {

// capacity dT/dt = load - (still + cooling * airflow) (T - ambient)
// where airflow is the sum of rpm / fullRpm over the fans that cool it.
struct SensorPhysics {
  double ambient = 25.0;                      // degrees Celsius
  double load = 10.0;                         // watts
  double capacity = 100.0;                    // joules per kelvin
  double cooling = 1.0;                       // watts per kelvin for one fan at full speed
  double still = 0.2;                         // watts per kelvin without airflow
  std::optional<double> start;                // starting temperature; the steady state when absent
  std::optional<std::vector<unsigned>> fans;  // cooling fans by id; all when absent
};

}  // namespace Sim
