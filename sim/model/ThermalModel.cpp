#include "sim/model/ThermalModel.h"

#include <algorithm>
#include <cmath>

namespace Sim::Model {

namespace {

// 5-point Gauss-Legendre on [-1, 1]: exact for polynomials of degree 9.
constexpr double kNodes[5] = {-0.9061798459386640, -0.5384693101056831, 0.0, 0.5384693101056831,
                              0.9061798459386640};
constexpr double kWeights[5] = {0.2369268850561891, 0.4786286704993665, 0.5688888888888889, 0.4786286704993665,
                                0.2369268850561891};
// A transient whose share of Phi has fallen below this is gone.
constexpr double kNegligible = 1e-16;
// More decay terms than this would be a board of fans with that many time constants.
constexpr std::size_t kMaxDecays = 64;

}  // namespace

ThermalModel::ThermalModel(SensorEntry const& entry, double airflowNow, double now) : t0_(now) {
  physics_ = entry.physics;
  double const steady = steadyTemperature(airflowNow);
  double const start = physics_.start.value_or(std::isfinite(steady) ? steady : physics_.ambient);
  ambient_ = physics_.ambient;
  heating_ = physics_.load / physics_.capacity;
  u0_ = start - ambient_;
}

bool ThermalModel::cooledBy(unsigned fan) const {
  return !physics_.fans || std::find(physics_.fans->begin(), physics_.fans->end(), fan) != physics_.fans->end();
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

void ThermalModel::entryIs(SensorEntry const& entry, double t) {
  settleAt(t);
  double const temperature = u0_ + ambient_;
  physics_ = entry.physics;
  ambient_ = physics_.ambient;
  heating_ = physics_.load / physics_.capacity;
  u0_ = temperature - ambient_;
}

void ThermalModel::airflowIs(Airflow const& airflow) {
  double const c = physics_.capacity;
  rate_ = (physics_.still + physics_.cooling * airflow.steady) / c;
  decays_.clear();
  double fastest = rate_;  // a bound on the rate of change of every factor of the integrand
  double horizon = 0.0;
  for (Airflow::Decay const& d : airflow.decays) {
    double const beta = physics_.cooling * d.amplitude / (c * d.rate);
    if (std::abs(beta) <= kNegligible || decays_.size() == kMaxDecays) continue;
    decays_.push_back({d.rate, beta});
    fastest += std::abs(beta) * d.rate + d.rate;
    horizon = std::max(horizon, std::log(std::abs(beta) / kNegligible) / d.rate);
  }
  panels_ = decays_.empty() ? 0 : static_cast<unsigned>(std::ceil(horizon * fastest));
  width_ = panels_ > 0 ? horizon / panels_ : 0.0;
  done_ = 0;
  uDone_ = u0_;
  lastAt_ = -1;
  needsAirflow_ = false;
}

double ThermalModel::rise(double a, double b, double const* expB) const {
  double r = rate_ * (b - a);
  for (std::size_t j = 0; j < decays_.size(); ++j) r += decays_[j].beta * (std::exp(-decays_[j].rate * a) - expB[j]);
  return r;
}

double ThermalModel::panel(double a, double ua, double b) const {
  double expB[kMaxDecays];
  for (std::size_t j = 0; j < decays_.size(); ++j) expB[j] = std::exp(-decays_[j].rate * b);
  double const half = (b - a) / 2;
  double const mid = (a + b) / 2;
  double integral = 0.0;
  for (int i = 0; i < 5; ++i) integral += kWeights[i] * std::exp(-rise(mid + half * kNodes[i], b, expB));
  return ua * std::exp(-rise(a, b, expB)) + heating_ * half * integral;
}

double ThermalModel::settled(double ua, double x) const {
  double const decay = std::exp(-rate_ * x);
  double const gain = rate_ > 0 ? -std::expm1(-rate_ * x) / rate_ : x;
  return ua * decay + heating_ * gain;
}

double ThermalModel::temperature(double t) {
  if (t == lastAt_) return lastTemperature_;
  double const x = t - t0_;
  double u = u0_;
  if (x > 0 && panels_ == 0) {
    u = settled(u0_, x);
  } else if (x > 0) {
    // Whole panels are kept: the next read goes on from the last one.
    while (done_ < panels_ && (done_ + 1) * width_ <= x) {
      uDone_ = panel(done_ * width_, uDone_, (done_ + 1) * width_);
      ++done_;
    }
    u = done_ == panels_ ? settled(uDone_, x - panels_ * width_) : panel(done_ * width_, uDone_, x);
  }
  lastAt_ = t;
  lastTemperature_ = u + ambient_;
  return lastTemperature_;
}

}  // namespace Sim::Model
