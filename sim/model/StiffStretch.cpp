#include "sim/model/StiffStretch.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "sim/model/DecayFactor.h"
#include "sim/model/TimeSeries.h"

namespace Sim::Model {

namespace {

// A transient whose share of Phi has fallen below this is gone (as the
// node's own panels judge it).
constexpr double kNegligible = 1e-16;
// A panel in time spans this over the sum of the rates that bound how fast
// u changes, as the node's own panels do: 24 terms then leave an error
// near rounding.
constexpr double kPanelSpan = 1.5;
// A panel's last terms, times its width to their power, stay below this
// share of its first: the series' remainder is rounding.
constexpr double kTail = 1e-17;
// Up to this phase a panel in phase takes u's series directly; beyond it,
// the forced polynomial and the exact exp(-psi).
constexpr double kDirectPhase = 2.0;
// The reach of a panel in phase whose series of x(psi) ends early (none of
// its terms from kTerms - 2 on differs from 0): exp(-psi) has fallen below
// double precision by then.
constexpr double kLongestPhase = 745.0;

}  // namespace

StiffStretch::StiffStretch(double rate, std::vector<Decay> decays, double heating, double u0, double horizon)
    : rate_(rate), decays_(std::move(decays)), heating_(heating), u0_(u0), horizon_(horizon) {
  scratch_.resize(decays_.size() * kTerms);
  panelAt(0.0, u0_);
}

double StiffStretch::at(double x) {
  if (x < start_) panelAt(0.0, u0_);  // time never runs back; kept sound anyway
  while (kind_ != Kind::settled && x >= start_ + width_) panelAt(start_ + width_, uEnd_);
  return within(x - start_);
}

void StiffStretch::panelAt(double x, double u) {
  ++panels_;
  start_ = x;
  uStart_ = u;
  double g = rate_;
  double swing = std::abs(rate_);  // with fastest, a bound on how fast g and u change from here
  double fastest = 0.0;
  for (Decay const& d : decays_) {
    double const c = d.weight * decayFactor(-d.rate * x);
    g += c;
    swing += std::abs(c);
    if (std::abs(c) / d.rate > kNegligible) fastest = std::max(fastest, d.rate);
  }
  if (x >= horizon_ || fastest == 0.0) {
    kind_ = Kind::settled;
    width_ = std::numeric_limits<double>::infinity();
    return;
  }
  double const reach = fastest + swing;
  // In phase where the node is at least as fast as its fastest transient;
  // in time where it is slow (g near 0, its phase would hardly move).
  if (g >= fastest && phasePanelAt(x, u, g, kPanelSpan / reach)) return;
  timePanelAt(x, u, reach);
}

void StiffStretch::timePanelAt(double x, double u, double reach) {
  kind_ = Kind::time;
  width_ = kPanelSpan / reach;
  used_ = timeSeries(rate_, decays_, heating_, x, u, width_, terms_);
  uEnd_ = polynomial(terms_, used_, width_);
}

bool StiffStretch::phasePanelAt(double x, double u, double g, double timeWidth) {
  // x(psi) - x_k = sum sigma_m psi^m from dsigma/dpsi = 1 / G(psi), where
  // G = g_inf + sum_j c_j E_j and E_j = exp(-r_j sigma) obeys E_j' = -r_j sigma' E_j.
  std::size_t const n = decays_.size();
  PanelTerms sigma{};
  PanelTerms big{};      // G's series
  PanelTerms inverse{};  // 1 / G's series
  std::vector<double> c(n);
  for (std::size_t j = 0; j < n; ++j) {
    c[j] = decays_[j].weight * decayFactor(-decays_[j].rate * x);
    scratch_[j * kTerms] = 1.0;
  }
  for (int m = 0; m + 1 < kTerms; ++m) {
    double gm = m == 0 ? rate_ : 0.0;
    for (std::size_t j = 0; j < n; ++j) gm += c[j] * scratch_[j * kTerms + m];
    big[m] = m == 0 ? g : gm;  // the value at the start as summed above, to the bit
    double r = m == 0 ? 1.0 : 0.0;
    for (int i = 1; i <= m; ++i) r -= big[i] * inverse[m - i];
    inverse[m] = r / big[0];
    sigma[m + 1] = inverse[m] / (m + 1);
    if (m + 2 >= kTerms) break;
    for (std::size_t j = 0; j < n; ++j) {
      double* e = &scratch_[j * kTerms];
      double s = 0.0;
      for (int i = 0; i <= m; ++i) s += (i + 1) * sigma[i + 1] * e[m - i];
      e[m + 1] = -decays_[j].rate * s / (m + 1);
    }
  }
  // How far the series of x(psi) reaches: its last two terms below kTail of its first.
  double span = std::numeric_limits<double>::infinity();
  for (int m : {kTerms - 2, kTerms - 1}) {
    if (sigma[m] != 0.0)
      span = std::min(span, std::pow(kTail * sigma[1] / std::abs(sigma[m]), 1.0 / (m - 1)));
  }
  if (!std::isfinite(span)) span = kLongestPhase;
  double const width = polynomial(sigma, kTerms, span);
  if (!(width > timeWidth)) return false;
  kind_ = Kind::phase;
  span_ = span;
  width_ = width;
  terms_ = sigma;
  // f = h dx/dpsi, then u: directly over a short span, else P (P' + P = f) and exp(-psi).
  PanelTerms f{};
  for (int m = 0; m + 1 < kTerms; ++m) f[m] = heating_ * (m + 1) * sigma[m + 1];
  particular_ = span > kDirectPhase;
  if (!particular_) {
    forced_[0] = u;
    for (int m = 0; m + 1 < kTerms; ++m) forced_[m + 1] = (f[m] - forced_[m]) / (m + 1);
  } else {
    forced_[kTerms - 1] = 0.0;
    for (int m = kTerms - 2; m >= 0; --m) forced_[m] = f[m] - (m + 1) * forced_[m + 1];
    transient_ = u - forced_[0];
  }
  uEnd_ = inPhase(span_);
  return true;
}

double StiffStretch::within(double d) const {
  switch (kind_) {
    case Kind::time: return polynomial(terms_, used_, d);
    case Kind::phase: return inPhase(phaseOf(d));
    case Kind::settled: break;
  }
  double const decay = std::exp(-rate_ * d);
  double const gain = rate_ > 0 ? -std::expm1(-rate_ * d) / rate_ : d;
  return uStart_ * decay + heating_ * gain;
}

// Newton's method on the series of x(psi), increasing in psi, kept within the panel.
double StiffStretch::phaseOf(double d) const {
  if (d <= 0.0) return 0.0;
  double lo = 0.0;
  double hi = span_;
  double psi = std::min(hi, d / terms_[1]);
  for (int i = 0; i < 100; ++i) {
    double value = terms_[kTerms - 1];
    double slope = 0.0;
    for (int m = kTerms - 2; m >= 0; --m) {
      slope = slope * psi + value;
      value = value * psi + terms_[m];
    }
    value -= d;
    (value > 0 ? hi : lo) = psi;
    double next = slope > 0 ? psi - value / slope : 0.5 * (lo + hi);
    if (std::abs(next - psi) <= 1e-15 * psi) return next;
    if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
    if (hi - lo <= 1e-15 * hi) return next;
    psi = next;
  }
  return psi;
}

double StiffStretch::inPhase(double psi) const {
  double const forced = polynomial(forced_, kTerms, psi);
  return particular_ ? forced + transient_ * decayFactor(-psi) : forced;
}

double StiffStretch::polynomial(PanelTerms const& c, int n, double y) {
  double v = c[n - 1];
  for (int m = n - 2; m >= 0; --m) v = v * y + c[m];
  return v;
}

}  // namespace Sim::Model
