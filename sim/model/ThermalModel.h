// Sim::Model::ThermalModel: the thermal node behind one temperature input,
// heated by its load and cooled by its fans' airflow, solved exactly between
// the moments its fans change.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sim/model/Airflow.h"
#include "sim/model/PhysicsInputs.h"
#include "sim/model/StiffStretch.h"
#include "sim/model/TimeSeries.h"

namespace Sim::Model {

// A lumped node with heat capacity C (J/K), heated by a load P (W) and
// cooled toward the ambient temperature through a conductance that grows with
// the airflow a of its fans (the sum of their rpm / fullRpm):
//   C dT/dt = P - G(a) (T - T_ambient),   G(a) = still + cooling * a
//
// From a moment t0 on, while no fan's drive changes, the airflow is
// a(t0 + x) = A + sum_j B_j exp(-r_j x) (Airflow), and with u = T - T_ambient
// the equation is linear with the exactly integrable rate
//   Phi(x) = int_0^x G/C = g x + sum_j beta_j (1 - exp(-r_j x)),
//   g = G(A) / C,  beta_j = cooling B_j / (C r_j),
// whose solution is
//   u(x) = u(0) exp(-Phi(x)) + P/C int_0^x exp(-(Phi(x) - Phi(s))) ds.
// For the usual board (fans alike, so at most two rates: spinning up and
// slowing down) the remaining integral is a quickly converging sum of
// exponentials, and the node has a closed form (closedFormIs). Otherwise
// the node is taken panel by panel, each panel as the Taylor series of u
// around its start: the rate g(x) = Phi'(x) is a sum of exponentials whose
// series are known, and u' = P/C - g u gives u's coefficients by recurrence.
// Panels are short enough (see kPanelSpan) that at most 24 terms leave an
// error near rounding; a read costs one polynomial evaluation, a panel one
// recurrence. Panels of one width are as short as the node's fastest rate
// demands, so a node much faster than its fans, or one a large transient
// shakes (a replaced fan whose rotor spins far above its new curve), would
// need thousands of panels a second for hours: such a stretch lays its own
// panels instead, as wide as their neighbourhood allows (StiffStretch), and
// costs a few dozen for each time constant of its fans. Once the fans'
// transients have died away (below 1e-16 in Phi) the node follows the
// closed form of constant airflow, however long that lasts. Every way
// starts from t0, so the temperature at a time depends only on the moments
// the fans changed and on that time, never on how often the node is read.
//
// The chip owns the protocol: before a fan that cools the node changes, it
// brings the node to that moment (settleAt), and before the node is read
// again it gives the node the new airflow from that moment on (airflowIs).
class ThermalModel {
 public:
  // A node at time now, at its start temperature, else at the steady state
  // of the airflow it has at that moment; the airflow from now on follows.
  ThermalModel(ThermalInput const& input, double airflowNow, double now);

  // The fans that cool the node; all when none are named.
  std::optional<std::vector<unsigned>> const& fans() const { return physics_.fans; }
  bool cooledBy(unsigned fan) const;

  double steadyTemperature(double airflow) const;

  // Ends the current stretch at t: the node holds its temperature at t and
  // needs its airflow from t on before it is read again. A node that still
  // needs its airflow can only be settled at since().
  void settleAt(double t);
  // The new physics of a replaced sensor from t on; the node keeps its temperature.
  void inputIs(ThermalInput const& input, double t);
  bool needsAirflow() const { return needsAirflow_; }
  // Where the current stretch starts.
  double since() const { return t0_; }
  // The airflow from since() on, as the fans drive it until their next change.
  void airflowIs(Airflow const& airflow);

  // The temperature at t (not earlier than since(); the airflow given).
  double temperature(double t);
  // The panels the current stretch has been walked in so far, its work.
  std::uint64_t panels() const { return stiff_ ? stiff_->panels() : current_ + 1; }

 private:
  static constexpr int kTerms = kPanelTerms;
  struct Decay {
    double rate;
    double weight;  // beta * rate: the decay's share of g at x = 0
  };
  // Prepares the closed form of the stretch, where it serves (see the source).
  bool closedFormIs();
  double closedForm(double x) const;
  // The series of the panel starting at x, from the excess temperature u there.
  void panelIs(unsigned index, double u);
  // The excess temperature y into the current panel.
  double series(double y) const;
  // From u at x on at constant airflow (the transients gone).
  double settled(double u, double x) const;

  ThermalInput physics_;
  double ambient_ = 0;
  double heating_ = 0;  // P / C, kelvin per second
  double rate_ = 0;     // g
  std::vector<Decay> decays_;
  double t0_ = 0;
  double u0_ = 0;  // excess temperature at t0_
  bool needsAirflow_ = true;
  // The closed form of the current stretch, when closed_.
  bool closed_ = false;
  std::vector<double> quotients_;  // c_n / lambda_n by n1, then n2 < orders_ - n1 (one decay: n2 = 0)
  int orders_ = 1;                 // orders n1 + n2 below this count
  double homogeneous_ = 0;
  // The panels of the current stretch: panels_ of length width_; the series
  // of panel current_ in terms_ (none yet when current_ is panels_).
  unsigned panels_ = 0;
  double width_ = 0;
  unsigned current_ = 0;
  PanelTerms terms_{};
  int used_ = 1;         // terms of the series that count
  double uSettled_ = 0;  // at the end of the last panel, once reached
  // A stretch too fast or too shaken for panels of one width: its own panels.
  std::unique_ptr<StiffStretch> stiff_;
  // The last temperature asked for (both bytes of a reading ask at one time).
  double lastAt_ = -1;
  double lastTemperature_ = 0;
};

}  // namespace Sim::Model
