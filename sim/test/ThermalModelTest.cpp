// The thermal node behind a temperature input: its steady state and time
// constant, and its exact solution under fans that are still changing speed.
#include <gtest/gtest.h>

#include <algorithm>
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
// coupled equations integrated by brute force (RK4 in steps of 1 ms, or of
// 1 ms in as many parts as keep each below a fiftieth of the node's time
// constant), and the
// same figures whether the node is read often or once. The cases take all
// of the node's ways: the closed form (up to two time constants, modest
// transients), the panels of one width (a large transient on a light node;
// three time constants) and a stretch's own panels (a node much faster than
// its fans; a rotor far from its fan's curve, as a replaced fan leaves it;
// a still node whose fans start from rest).
TEST(ThermalModel, FollowsItsFansTransientsExactlyHoweverOftenItIsRead) {
  struct Lag {
    double steady, start, tau;
    double at(double x) const { return steady + (start - steady) * std::exp(-x / tau); }
  };
  struct Case {
    char const* what;
    double capacity;
    std::vector<Lag> fans;  // rpm / fullRpm
    double cooling = 1.6;
    double still = 0.2;
  };
  Case const cases[] = {
      {"one up, one down", 40, {{0.9, 0.2, 1.5}, {0.1, 0.8, 3.0}}},
      {"large transient", 2, {{0.05, 4.0, 3.0}, {3.0, 0.1, 1.5}}},
      {"three time constants", 40, {{0.9, 0.2, 1.5}, {0.1, 0.8, 3.0}, {0.5, 0.0, 0.7}}},
      {"a node much faster than its fans",
       0.2,
       {{0.9, 0.2, 1.5}, {0.1, 0.8, 3.0}, {0.5, 0.0, 0.7}},
       8.0,
       1.0},
      {"a rotor far from its fan's curve", 40, {{0.5, 3000.0, 20.0}, {0.9, 0.2, 1.5}}},
      {"a still node whose fans start from rest", 0.5, {{4.0, 0.0, 1.5}, {2.0, 0.0, 0.7}}, 5.0, 0.0},
  };
  for (Case const& c : cases) {
    Sim::Model::ThermalInput s;
    s.ambient = 24;
    s.load = 45;
    s.capacity = c.capacity;
    s.cooling = c.cooling;
    s.still = c.still;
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
    double fastest = 0;  // the node's rate at its fastest
    for (double x = 0; x < 600; x += 0.01) {
      double a = 0;
      for (Lag const& f : c.fans) a += f.at(x);
      fastest = std::max(fastest, (s.still + s.cooling * a) / c.capacity);
    }
    double const h = 0.001 / std::ceil(0.001 * fastest / 0.02);  // the times read fall on steps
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

namespace {

// A replaced fan whose rotor spins far above its new curve (a million rpm
// against a full speed of one, slowing down over hours) makes a node a
// hundred times faster than the fastest fan, and keeps it so for hours: the
// work of such a stretch is a few panels for each time constant of its
// fans, not a panel for every hundredth of a second. Against brute force
// over its first seconds, and against the node's quasi-steady state (its
// load over its cooling of the moment, which it follows within a part in a
// million) half a day on.
TEST(ThermalModel, AShakenNodeCostsItsTimeConstantsNotItsSpeed) {
  Sim::Model::ThermalInput s;  // the default node: 100 J/K, cooling 1 W/K a fan, still 0.2 W/K
  s.start = 70.0;
  double const rpmRatio = 1e6, tau = 1e4;  // rotor speed over the new full speed, and its lag
  Sim::Model::Airflow airflow;
  airflow.add(0.5, rpmRatio - 0.5, 1.0 / tau);
  airflow.add(0.5, 0.3, 1.0 / 1.5);  // a healthy fan beside it, speeding up
  Sim::Model::ThermalModel node(s, 0.0, 0.0);
  node.airflowIs(airflow);
  auto const rate = [&](double x) {
    double a = 0;
    for (auto const& d : airflow.decays) a += d.amplitude * std::exp(-d.rate * x);
    return (s.still + s.cooling * (airflow.steady + a)) / s.capacity;
  };
  double t = *s.start;
  double const h = 1e-6;  // a fiftieth of the node's time constant
  for (double x = 0; x < 2.0 - h / 2; x += h) {
    auto const derivative = [&](double y, double v) {
      return (s.load - s.capacity * rate(y) * (v - s.ambient)) / s.capacity;
    };
    double const k1 = derivative(x, t), k2 = derivative(x + h / 2, t + h / 2 * k1);
    double const k3 = derivative(x + h / 2, t + h / 2 * k2), k4 = derivative(x + h, t + h * k3);
    t += h / 6 * (k1 + 2 * k2 + 2 * k3 + k4);
  }
  EXPECT_NEAR(node.temperature(2.0), t, 1e-9);
  for (double x = 3; x <= 43200; x += 1) node.temperature(x);
  double const quasiSteady = s.ambient + s.load / (s.capacity * rate(43200));
  EXPECT_NEAR(node.temperature(43200), quasiSteady, 1e-6 * quasiSteady);
  EXPECT_LT(node.panels(), 200U) << "half a day in panels of one width would take about 3e8";
}

}  // namespace
