// Sim::Model::timeSeries: a thermal node's excess temperature around the
// start of a panel as its Taylor series in time, the recurrence that the
// node's panels of one width (ThermalModel) and a stiff stretch's panels
// in time (StiffStretch) share.
#pragma once
#include <array>
#include <cmath>

#include "sim/model/DecayFactor.h"

namespace Sim::Model {

inline constexpr int kPanelTerms = 24;
using PanelTerms = std::array<double, kPanelTerms>;

// The terms of u(x + y) = sum_m terms[m] y^m for u' = h - g u, with
//   g(x) = rate + sum_j weight_j exp(-rate_j x)
// (each of decays has .rate and .weight), u(x) = u and a panel `width`
// long; returns how many of them count.
template <class Decays>
int timeSeries(double rate, Decays const& decays, double heating, double x, double u, double width,
               PanelTerms& terms) {
  // g(x + y) = rate + sum_j weight_j exp(-rate_j x) exp(-rate_j y), as a series in y.
  PanelTerms g{};
  g[0] = rate;
  for (auto const& d : decays) {
    double term = d.weight * decayFactor(-d.rate * x);
    for (int m = 0; m < kPanelTerms; ++m) {
      g[m] += term;
      term *= -d.rate / (m + 1);
    }
  }
  // u' = h - g u, term by term: (m + 1) u_{m+1} = [m = 0] h - sum_i g_i u_{m-i}.
  // The terms fall like (rate * width)^m / m! once m passes rate * width:
  // two in a row below rounding end the series.
  terms[0] = u;
  double const tiny = 1e-17 * (std::abs(u) + std::abs(heating) * width) + 1e-300;
  double power = 1.0;  // width^(m + 1)
  int small = 0;
  for (int m = 0; m + 1 < kPanelTerms; ++m) {
    double s = m == 0 ? heating : 0.0;
    for (int i = 0; i <= m; ++i) s -= g[i] * terms[m - i];
    terms[m + 1] = s / (m + 1);
    power *= width;
    small = std::abs(terms[m + 1]) * power < tiny ? small + 1 : 0;
    if (small == 2 && m >= 2) return m + 2;
  }
  return kPanelTerms;
}

}  // namespace Sim::Model
