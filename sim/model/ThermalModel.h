// Sim::Model::ThermalModel: the thermal node behind one temperature input.
//
// A lumped node with heat capacity C (J/K), heated by a load P (W) and
// cooled toward the ambient temperature through a conductance that grows with
// the airflow a of its fans (the sum of their rpm / fullRpm):
//   C dT/dt = P - G(a) (T - T_ambient),   G(a) = still + cooling * a
// With a held over a step h, the node moves exactly toward its steady state
//   T_ss = T_ambient + P / G(a),   T <- T_ss + (T - T_ss) exp(-h G(a) / C).
#pragma once
#include <optional>
#include <vector>

#include "sim/Scenario.h"

namespace Sim::Model {

class ThermalModel {
 public:
  ThermalModel(SensorEntry const& entry, double airflow);

  // The new physics of a replaced sensor; the node keeps its temperature.
  void entryIs(SensorEntry const& entry);
  // The fans that cool the node; all when the scenario names none.
  std::optional<std::vector<unsigned>> const& fans() const { return physics_.fans; }

  double steadyTemperature(double airflow) const;
  void step(double airflow, double seconds);
  double temperature() const { return temperature_; }

 private:
  SensorPhysics physics_;
  double temperature_ = 0;
};

}  // namespace Sim::Model
