// Sim::Model::Airflow: the airflow over a thermal node as a function of
// time, from one moment on, while no fan's drive changes: what the thermal
// node needs from its fans to be solved exactly.
#pragma once
#include <vector>

namespace Sim::Model {

// Each rotor approaches its steady speed as a first-order lag, so the sum of
// rpm / fullRpm over a node's fans is a constant plus one decaying
// exponential per time constant:
//   a(t0 + x) = steady + sum_j amplitude_j exp(-rate_j x)
// Fans with the same time constant share one term, so a board of many alike
// fans costs as little as one.
struct Airflow {
  struct Decay {
    double rate;  // 1 / time constant
    double amplitude;
  };
  double steady = 0.0;
  std::vector<Decay> decays;

  void clear() {
    steady = 0.0;
    decays.clear();
  }
  // The airflow at the start, x = 0.
  double initial() const {
    double a = steady;
    for (Decay const& d : decays) a += d.amplitude;
    return a;
  }
  void add(double steadyPart, double amplitude, double rate) {
    steady += steadyPart;
    if (amplitude == 0.0) return;
    for (Decay& d : decays) {
      if (d.rate == rate) {
        d.amplitude += amplitude;
        return;
      }
    }
    decays.push_back({rate, amplitude});
  }
};

}  // namespace Sim::Model
