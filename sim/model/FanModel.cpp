/*
 * Keeps a rotor as one exponential lag from a start speed toward a target, and works out speed,
 * airflow and tach count from it on demand. Whatever changes the drive goes through driveIs, which
 * starts a new lag at the speed reached so far.
 */
#include "sim/model/FanModel.h"

#include <algorithm>
#include <cmath>

#include "scenario/RegisterMap.h"
#include "sim/model/DecayFactor.h"
#include "sim/model/Noise.h"
#include "sim/model/Rounding.h"

namespace Sim::Model {

namespace {
// Below this a coasting rotor stands.
constexpr double kRestRpm = 1.0;
}  // namespace

// inputIs sets the target with a lag from 0; moving the start onto the target then makes the speed
// constant.
FanModel::FanModel(FanInput const& input, double duty, double now) : t0_(now) {
  inputIs(input, duty, now);
  rpm0_ = target_;
}

void FanModel::inputIs(FanInput const& input, double duty, double now) {
  duty_ = duty;
  group_ = input.group;
  pulses_ = input.pulses;
  fullRpm_ = input.fullRpm;
  minRpm_ = input.minRpm;
  stallDuty_ = input.stallDuty;
  tauUp_ = input.tauUp;
  tauDown_ = input.tauDown;
  noise_ = input.noise;
  driveIs(now);
}

void FanModel::dutyIs(double duty, double now) {
  duty_ = duty;
  driveIs(now);
}

void FanModel::stalledIs(bool stalled, double now) {
  stalled_ = stalled;
  driveIs(now);
}

void FanModel::driveIs(double now) {
  // The speed must be read before t0_, target_ and rate_ change, as it comes from the old lag.
  // That read may fill the lag cache, so the cache is dropped after it.
  countAt_ = -1;
  rpm0_ = stalled_ ? 0.0 : rpm(now);
  lagAt_ = -1;
  t0_ = now;
  target_ = steadyRpm(duty_);
  rate_ = 1.0 / (target_ > rpm0_ ? tauUp_ : tauDown_);
}

double FanModel::steadyRpm(double duty) const {
  if (stalled_ || duty < stallDuty_) return 0.0;
  // With stall duty 0.15, minRpm 0 and fullRpm 10000, a duty of 0.575 gives 10000 * 0.425 / 0.85 =
  // 5000 rpm.
  return minRpm_ + (fullRpm_ - minRpm_) * (duty - stallDuty_) / (1.0 - stallDuty_);
}

double FanModel::lag(double t) const {
  if (rpm0_ == target_) return target_;
  if (t != lagAt_) {
    lagValue_ = target_ + (rpm0_ - target_) * decayFactor(-(t - t0_) * rate_);
    lagAt_ = t;
  }
  return lagValue_;
}

double FanModel::rpm(double t) const {
  double const v = lag(t);
  return target_ == 0.0 && v < kRestRpm ? 0.0 : v;
}

void FanModel::addAirflow(Airflow& airflow, double t) const {
  if (fullRpm_ <= 0) return;
  airflow.add(target_ / fullRpm_, (lag(t) - target_) / fullRpm_, rate_);
}

std::uint16_t FanModel::tachCount(double t, double noise) const {
  double const measured = rpm(t) * (1.0 + noise_ * noise);
  if (measured <= 0.0) return RegisterMap::kTachStopped;
  // At 6000 rpm and 2 pulses, 1362000 / 12000 = 113.5 becomes 114.
  double const count = roundHalfAway(60.0 * RegisterMap::kTachClock / (measured * pulses_));
  if (count >= RegisterMap::kTachStopped) return RegisterMap::kTachStopped;
  return static_cast<std::uint16_t>(std::max(count, 1.0));
}

}  // namespace Sim::Model

namespace Sim::Model {

std::uint16_t FanModel::tachCount(double t, std::uint64_t seed, std::uint64_t stream, double window) {
  if (t != countAt_) {
    // The small addend keeps a window's first moment in that window: 0.3 / 0.1 comes out just
    // under 3 in floating point and would otherwise floor to 2.
    auto const index = static_cast<std::uint64_t>(std::floor(t / window + 1e-9));
    count_ = tachCount(t, gaussian(seed, stream, index));
    countAt_ = t;
  }
  return count_;
}

}  // namespace Sim::Model
