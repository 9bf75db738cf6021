// Sim::Model::StiffStretch: a thermal node's stretch whose rates would need
// panels of one width too narrow to be walked: a node that its airflow
// cools much faster than its fans change, or that a large transient
// (a rotor far from the new fan's curve after a replaced fan) shakes.
//
// The node's excess temperature u over x seconds into the stretch obeys
//   u' = h - g(x) u,   g(x) = g_inf + sum_j w_j exp(-r_j x)   (g >= 0),
// Panels are laid from the stretch's start, each as wide as its own
// neighbourhood allows, in one of two variables:
//   - in time: the Taylor series of u around the panel's start, as the
//     node's uniform panels (ThermalModel) are, for a slow node;
//   - in phase psi = Phi(x) - Phi(x_k) (Phi' = g): there u obeys
//     du/dpsi = f(psi) - u with f = h dx/dpsi, so the node's own rate is 1
//     and is taken exactly (the forced part of u is a polynomial P with
//     P' + P = f, the rest decays as exp(-psi)); only f must be a series,
//     and its reach is set by how fast g changes, not by how large it is.
//     x(psi) is the series of the inverse of Phi, built term by term from
//     dx/dpsi = 1 / g(x).
// A panel in phase reaches about as far as the fastest transient's time
// constant, however fast the node is, so the work of a stretch is bounded
// by its time constants: a few dozen panels for each transient's lifetime
// and one formula once they are gone (at the horizon). The panels depend
// only on the stretch, never on when it is read.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "sim/model/TimeSeries.h"

namespace Sim::Model {

class StiffStretch {
 public:
  struct Decay {
    double rate;    // r_j
    double weight;  // w_j
  };
  // From u(0) = u0 on; beyond the horizon every transient is gone.
  StiffStretch(double rate, std::vector<Decay> decays, double heating, double u0, double horizon);

  // The excess temperature x seconds into the stretch (x >= 0).
  double at(double x);
  // The panels laid so far, for the record of the work done.
  std::uint64_t panels() const { return panels_; }

 private:
  static constexpr int kTerms = kPanelTerms;
  enum class Kind { time, phase, settled };
  void panelAt(double x, double u);
  // False when a panel in phase would not reach as far as one in time.
  bool phasePanelAt(double x, double u, double g, double timeWidth);
  void timePanelAt(double x, double u, double reach);
  // u at d seconds into the current panel.
  double within(double d) const;
  double phaseOf(double d) const;    // the phase d seconds into a panel in phase
  double inPhase(double psi) const;  // u at that phase
  static double polynomial(PanelTerms const& c, int n, double y);

  double rate_;
  std::vector<Decay> decays_;
  double heating_;
  double u0_;
  double horizon_;

  Kind kind_ = Kind::time;
  double start_ = 0;   // where the current panel starts
  double width_ = 0;   // its length in time
  double uStart_ = 0;  // u at its start
  double uEnd_ = 0;    // u at its end
  int used_ = 1;       // terms that count in terms_
  // In time: u's series. In phase: x's series in psi (terms_), u's series in
  // psi (forced_, a narrow panel) or P's (forced_, with transient_ the rest
  // at psi = 0), over span_ of phase.
  PanelTerms terms_{};
  PanelTerms forced_{};
  double span_ = 0;
  bool particular_ = false;
  double transient_ = 0;
  std::vector<double> scratch_;  // exp(-r_j x(psi)) series, a row per decay
  std::uint64_t panels_ = 0;
};

}  // namespace Sim::Model
