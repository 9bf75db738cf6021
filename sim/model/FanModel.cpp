#include "sim/model/FanModel.h"

#include <algorithm>
#include <cmath>

#include "sim/RegisterMap.h"

namespace Sim::Model {

FanModel::FanModel(FanEntry const& entry, double duty) {
  entryIs(entry);
  rpm_ = steadyRpm(duty);
}

void FanModel::entryIs(FanEntry const& entry) {
  group_ = entry.group;
  pulses_ = entry.pulses;
  fullRpm_ = entry.physics.fullRpm.value_or(entry.maxRpm);
  minRpm_ = entry.physics.minRpm;
  stallDuty_ = entry.physics.stallDuty / 100.0;
  tauUp_ = entry.physics.tauUp;
  tauDown_ = entry.physics.tauDown;
  decayStep_ = 0.0;
  noise_ = entry.physics.noise / 100.0;
}

double FanModel::steadyRpm(double duty) const {
  if (stalled_ || duty < stallDuty_) return 0.0;
  return minRpm_ + (fullRpm_ - minRpm_) * (duty - stallDuty_) / (1.0 - stallDuty_);
}

void FanModel::step(double duty, double seconds) {
  if (stalled_) {
    rpm_ = 0.0;
    return;
  }
  double const target = steadyRpm(duty);
  if (seconds != decayStep_) {  // the model steps at one fixed length: compute its factors once
    decayStep_ = seconds;
    decayUp_ = std::exp(-seconds / tauUp_);
    decayDown_ = std::exp(-seconds / tauDown_);
  }
  rpm_ = target + (rpm_ - target) * (target > rpm_ ? decayUp_ : decayDown_);
  // A coasting rotor comes to rest instead of creeping toward 0 for ever.
  if (target == 0.0 && rpm_ < 1.0) rpm_ = 0.0;
}

void FanModel::stalledIs(bool stalled) {
  stalled_ = stalled;
  if (stalled) rpm_ = 0.0;
}

std::uint16_t FanModel::tachCount(double noise) const {
  double const measured = rpm_ * (1.0 + noise_ * noise);
  if (measured <= 0.0) return RegisterMap::kTachStopped;
  double const count = std::round(60.0 * RegisterMap::kTachClock / (measured * pulses_));
  if (count >= RegisterMap::kTachStopped) return RegisterMap::kTachStopped;
  return static_cast<std::uint16_t>(std::max(count, 1.0));
}

}  // namespace Sim::Model
