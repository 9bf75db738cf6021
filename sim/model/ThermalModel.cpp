#include "sim/model/ThermalModel.h"

#include <algorithm>
#include <cmath>

#include "sim/model/DecayFactor.h"
#include "sim/model/TimeSeries.h"

namespace Sim::Model {

namespace {

// A transient whose share of Phi has fallen below this is gone.
constexpr double kNegligible = 1e-16;
// A panel spans 1.5 / rho, rho the sum of the fastest decay's rate and of
// the bounds of g's parts: with 24 terms the series' remainder stays near
// 1e-15 of the temperature even for large transients (checked against series
// of 150 terms).
constexpr double kPanelSpan = 1.5;
// More panels a second than this and a stretch lays its own panels, each as
// wide as its neighbourhood allows (StiffStretch): the node is too fast or
// too shaken for panels of one width to be walked.
constexpr double kMostPanelsASecond = 8.0;

}  // namespace

ThermalModel::ThermalModel(ThermalInput const& input, double airflowNow, double now) : t0_(now) {
  physics_ = input;
  double const steady = steadyTemperature(airflowNow);
  double const start = physics_.start.value_or(std::isfinite(steady) ? steady : physics_.ambient);
  ambient_ = physics_.ambient;
  heating_ = physics_.load / physics_.capacity;
  u0_ = start - ambient_;
}

bool ThermalModel::cooledBy(unsigned fan) const {
  return !physics_.fans ||
         std::find(physics_.fans->begin(), physics_.fans->end(), fan) != physics_.fans->end();
}

double ThermalModel::steadyTemperature(double airflow) const {
  return physics_.ambient + physics_.load / (physics_.still + physics_.cooling * airflow);
}

void ThermalModel::settleAt(double t) {
  if (!needsAirflow_ && t > t0_) {
    u0_ = temperature(t) - ambient_;
    t0_ = t;
  }
  needsAirflow_ = true;
}

void ThermalModel::inputIs(ThermalInput const& input, double t) {
  settleAt(t);
  double const temperature = u0_ + ambient_;
  physics_ = input;
  ambient_ = physics_.ambient;
  heating_ = physics_.load / physics_.capacity;
  u0_ = temperature - ambient_;
}

void ThermalModel::airflowIs(Airflow const& airflow) {
  double const c = physics_.capacity;
  rate_ = (physics_.still + physics_.cooling * airflow.steady) / c;
  decays_.clear();
  double fastest = 0.0;
  double swing = std::abs(rate_);  // with fastest, a bound on how fast g and u change
  double horizon = 0.0;
  for (Airflow::Decay const& d : airflow.decays) {
    double const beta = physics_.cooling * d.amplitude / (c * d.rate);
    if (std::abs(beta) <= kNegligible) continue;
    decays_.push_back({d.rate, beta * d.rate});
    fastest = std::max(fastest, d.rate);
    swing += std::abs(beta * d.rate);
  }
  lastAt_ = -1;
  needsAirflow_ = false;
  stiff_.reset();
  closed_ = closedFormIs();
  if (closed_) return;
  for (Decay const& d : decays_) {
    horizon = std::max(horizon, std::log(std::abs(d.weight / d.rate) / kNegligible) / d.rate);
  }
  if (!decays_.empty() && (fastest + swing) / kPanelSpan > kMostPanelsASecond) {
    std::vector<StiffStretch::Decay> decays;
    decays.reserve(decays_.size());
    for (Decay const& d : decays_) decays.push_back({d.rate, d.weight});
    stiff_ = std::make_unique<StiffStretch>(rate_, std::move(decays), heating_, u0_, horizon);
    panels_ = 0;
    return;
  }
  panels_ = decays_.empty() ? 0 : static_cast<unsigned>(std::ceil(horizon * (fastest + swing) / kPanelSpan));
  width_ = panels_ > 0 ? horizon / panels_ : 0.0;
  if (panels_ > 0) panelIs(0, u0_);
  uSettled_ = u0_;
}

// With E_j = exp(-r_j x) and B = sum_j beta_j,
//   exp(Phi(s)) = exp(B) exp(g s) prod_j exp(-beta_j E_j(s))
//               = exp(B) sum_n c_n exp(lambda_n s),
//   c_n = prod_j (-beta_j)^n_j / n_j!,  lambda_n = g - sum_j n_j r_j,
// so the integral is a sum of exponentials, and with K = exp(sum_j beta_j E_j - g x)
//   u(x) = K (exp(-B) u(0) - P/C sum_n c_n / lambda_n)
//        + P/C exp(sum_j beta_j E_j) sum_n (c_n / lambda_n) prod_j E_j^n_j.
// Nothing overflows at any x. It serves up to two decays of modest size
// (|beta| <= 1: the series ends within 19 terms a decay) whose lambda_n stay
// clear of 0; any other node takes the panels.
bool ThermalModel::closedFormIs() {
  if (decays_.size() > 2) return false;
  double const scale = rate_ + (decays_.empty() ? 0.0 : decays_.front().rate);
  if (rate_ <= 1e-9 * scale) return false;
  double betas[2] = {0.0, 0.0};
  double rates[2] = {0.0, 0.0};
  double sumBeta = 0.0;
  double size = 0.0;
  for (std::size_t j = 0; j < decays_.size(); ++j) {
    betas[j] = decays_[j].weight / decays_[j].rate;
    rates[j] = decays_[j].rate;
    sumBeta += betas[j];
    size += std::abs(betas[j]);
  }
  if (size > 1.0) return false;
  // The terms of total order n are bounded by (|beta_1| + |beta_2|)^n / n!:
  // the first order where that falls below rounding ends the series.
  int terms = 1;
  for (double bound = 1.0; bound >= 1e-17; ++terms) bound *= size / terms;
  // With one decay only the terms of n2 = 0 differ from 0; they are all that is kept.
  int const columns = decays_.size() == 2 ? terms : 1;
  quotients_.resize(columns == 1 ? terms : static_cast<std::size_t>(terms) * (terms + 1) / 2);
  orders_ = terms;
  std::size_t next = 0;
  double sum = 0.0;
  double c1 = 1.0;
  for (int n1 = 0; n1 < terms; ++n1) {
    double c = c1;
    for (int n2 = 0; n1 + n2 < terms && n2 < columns; ++n2) {
      double const lambda = rate_ - n1 * rates[0] - n2 * rates[1];
      if (std::abs(lambda) <= 1e-6 * scale) return false;
      double const q = c / lambda;
      quotients_[next++] = q;
      sum += q;
      c *= -betas[1] / (n2 + 1);
    }
    c1 *= -betas[0] / (n1 + 1);
  }
  homogeneous_ = std::exp(-sumBeta) * u0_ - heating_ * sum;
  return true;
}

double ThermalModel::closedForm(double x) const {
  double e[2] = {0.0, 0.0};
  double exponent = 0.0;
  bool gone = true;  // every transient has decayed to nothing
  for (std::size_t j = 0; j < decays_.size(); ++j) {
    e[j] = decayFactor(-decays_[j].rate * x);
    exponent += decays_[j].weight / decays_[j].rate * e[j];
    gone = gone && e[j] == 0.0;
  }
  // With E_j = 0 the sums below keep only q_(0,0), and exp(exponent) is 1:
  // the same value, without walking the triangle.
  if (gone) return decayFactor(-rate_ * x) * homogeneous_ + heating_ * quotients_[0];
  // The sum over n1 of E_1^n1 (the sum over n2 of q E_2^n2), both by Horner,
  // over the triangle n1 + n2 < orders_, its rows from the last; with one
  // decay E_2 is 0 and each row's sum is its first term.
  double outer = 0.0;
  if (decays_.size() == 1) {
    for (int n1 = orders_ - 1; n1 >= 0; --n1) outer = outer * e[0] + quotients_[n1];
  } else {
    double const* row = quotients_.data() + quotients_.size();
    for (int n1 = orders_ - 1; n1 >= 0; --n1) {
      row -= orders_ - n1;
      double inner = 0.0;
      for (int n2 = orders_ - 1 - n1; n2 >= 0; --n2) inner = inner * e[1] + row[n2];
      outer = outer * e[0] + inner;
    }
  }
  return decayFactor(exponent - rate_ * x) * homogeneous_ + heating_ * std::exp(exponent) * outer;
}

void ThermalModel::panelIs(unsigned index, double u) {
  current_ = index;
  used_ = timeSeries(rate_, decays_, heating_, index * width_, u, width_, terms_);
}

double ThermalModel::series(double y) const {
  double u = terms_[used_ - 1];
  for (int m = used_ - 2; m >= 0; --m) u = u * y + terms_[m];
  return u;
}

double ThermalModel::settled(double u, double x) const {
  double const decay = std::exp(-rate_ * x);
  double const gain = rate_ > 0 ? -std::expm1(-rate_ * x) / rate_ : x;
  return u * decay + heating_ * gain;
}

double ThermalModel::temperature(double t) {
  if (t == lastAt_) return lastTemperature_;
  double const x = t - t0_;
  double u = u0_;
  if (x > 0 && closed_) {
    u = closedForm(x);
  } else if (x > 0 && stiff_) {
    u = stiff_->at(x);
  } else if (x > 0 && panels_ == 0) {
    u = settled(u0_, x);
  } else if (x > 0) {
    if (current_ < panels_ && x < current_ * width_)
      panelIs(0, u0_);  // time never runs back; kept sound anyway
    // A panel's series is kept: the next read goes on from it.
    while (current_ < panels_ && (current_ + 1) * width_ <= x) {
      double const end = series(width_);
      if (current_ + 1 < panels_) {
        panelIs(current_ + 1, end);
      } else {
        current_ = panels_;
        uSettled_ = end;
      }
    }
    u = current_ == panels_ ? settled(uSettled_, x - panels_ * width_) : series(x - current_ * width_);
  }
  lastAt_ = t;
  lastTemperature_ = u + ambient_;
  return lastTemperature_;
}

}  // namespace Sim::Model
