#include "sim/model/ThermalModel.h"

#include <cmath>

namespace Sim::Model {

ThermalModel::ThermalModel(SensorEntry const& entry, double airflow) : physics_(entry.physics) {
  double const steady = steadyTemperature(airflow);
  temperature_ = physics_.start.value_or(std::isfinite(steady) ? steady : physics_.ambient);
}

void ThermalModel::entryIs(SensorEntry const& entry) { physics_ = entry.physics; }

double ThermalModel::steadyTemperature(double airflow) const {
  return physics_.ambient + physics_.load / (physics_.still + physics_.cooling * airflow);
}

void ThermalModel::step(double airflow, double seconds) {
  double const g = physics_.still + physics_.cooling * airflow;
  if (g < 1e-9) {  // no way for the heat to leave: the node only warms
    temperature_ += physics_.load / physics_.capacity * seconds;
    return;
  }
  double const steady = physics_.ambient + physics_.load / g;
  temperature_ = steady + (temperature_ - steady) * std::exp(-seconds * g / physics_.capacity);
}

}  // namespace Sim::Model
