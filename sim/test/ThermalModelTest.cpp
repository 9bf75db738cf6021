// The thermal node behind a temperature input: its steady state and time
// constant, and its exact solution under fans that are still changing speed.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sim/model/Airflow.h"
#include "sim/model/ThermalModel.h"

namespace {

TEST(ThermalModel, SteadyStateAndTimeConstant) {
  Sim::Model::ThermalInput s;
  s.ambient = 25;
  s.load = 20;
  s.capacity = 100;
  s.cooling = 1.5;
  s.still = 0.5;
  Sim::Model::ThermalModel node(s, 1.0, 0.0);
  node.airflowIs(Sim::Model::Airflow{1.0, {}});
  EXPECT_DOUBLE_EQ(node.temperature(0.0), 25 + 20 / 2.0) << "starts at its steady state";
  EXPECT_NEAR(node.temperature(1e6), 25 + 20 / 2.0, 1e-9) << "and stays there";
  // Airflow 0 from 10 s on: G = 0.5, steady 65, time constant 200 s.
  node.settleAt(10.0);
  node.airflowIs(Sim::Model::Airflow{});
  EXPECT_NEAR(node.temperature(210.0), 65 - (65 - 35) * std::exp(-1.0), 1e-9);
  EXPECT_DOUBLE_EQ(node.steadyTemperature(3.0), 25 + 20 / 5.0);
}

// The node under fans that are still spinning up or down, against the
// coupled equations integrated by brute force (RK4 in 1 ms steps), and the
// same figures whether the node is read often or once. The cases take both
// of the node's ways: the closed form (up to two time constants, modest
// transients) and the panels (a large transient on a light node; three time
// constants).
TEST(ThermalModel, FollowsItsFansTransientsExactlyHoweverOftenItIsRead) {
  struct Lag {
    double steady, start, tau;
    double at(double x) const { return steady + (start - steady) * std::exp(-x / tau); }
  };
  struct Case {
    char const* what;
    double capacity;
    std::vector<Lag> fans;  // rpm / fullRpm
  };
  Case const cases[] = {
      {"one up, one down", 40, {{0.9, 0.2, 1.5}, {0.1, 0.8, 3.0}}},
      {"large transient", 2, {{0.05, 4.0, 3.0}, {3.0, 0.1, 1.5}}},
      {"three time constants", 40, {{0.9, 0.2, 1.5}, {0.1, 0.8, 3.0}, {0.5, 0.0, 0.7}}},
  };
  for (Case const& c : cases) {
    Sim::Model::ThermalInput s;
    s.ambient = 24;
    s.load = 45;
    s.capacity = c.capacity;
    s.cooling = 1.6;
    s.still = 0.2;
    s.start = 70.0;
    Sim::Model::Airflow airflow;
    for (Lag const& f : c.fans) airflow.add(f.steady, f.start - f.steady, 1.0 / f.tau);
    auto const derivative = [&](double x, double t) {
      double a = 0;
      for (Lag const& f : c.fans) a += f.at(x);
      return (s.load - (s.still + s.cooling * a) * (t - s.ambient)) / c.capacity;
    };
    Sim::Model::ThermalModel often(s, 0.0, 0.0);
    Sim::Model::ThermalModel once(s, 0.0, 0.0);
    often.airflowIs(airflow);
    once.airflowIs(airflow);
    double t = *s.start;
    double const h = 0.001;
    double x = 0;
    for (double until : {0.3, 2.0, 7.5, 30.0, 120.0, 600.0}) {
      for (; x < until - h / 2; x += h) {
        double const k1 = derivative(x, t), k2 = derivative(x + h / 2, t + h / 2 * k1);
        double const k3 = derivative(x + h / 2, t + h / 2 * k2), k4 = derivative(x + h, t + h * k3);
        t += h / 6 * (k1 + 2 * k2 + 2 * k3 + k4);
      }
      for (double r = 0; r < until; r += 0.07) often.temperature(r);
      EXPECT_NEAR(often.temperature(until), t, 1e-9) << c.what << " at " << until;
    }
    EXPECT_EQ(once.temperature(600.0), often.temperature(600.0))
        << c.what << ": reading changes nothing, to the bit";
  }
}

}  // namespace
