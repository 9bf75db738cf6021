#include "fandriver/PiLaw.h"

#include <algorithm>
#include <cmath>

namespace FanDriver {

U32 PiLaw::step(Gains const& g, double targetRpm, double measuredRpm, double maxRpm) {
  double const lo = std::clamp(g.minPwm, 0.0, kFullScale);
  double const hi = std::clamp(g.maxPwm, lo, kFullScale);
  if (!(maxRpm > 0.0)) return static_cast<U32>(hi);

  bool const steady =
      !std::isnan(previousRpm_) && std::abs(measuredRpm - previousRpm_) <= g.steadyBand / 100.0 * maxRpm;
  double const speed = steady ? (measuredRpm + previousRpm_) / 2.0 : measuredRpm;
  previousRpm_ = measuredRpm;

  double const e = (targetRpm - speed) / maxRpm;
  double const ff =
      targetRpm > 0.0 ? g.stallPwm + (kFullScale - g.stallPwm) * std::min(targetRpm / maxRpm, 1.0) : 0.0;
  double const proportional = g.p * kFullScale * e;

  if (steady && std::abs(e) <= g.pband / 100.0) {
    double const limit = std::max(g.compensationLimit, 0.0);
    double const candidate = std::clamp(integral_ + g.i * kFullScale * e, -limit, limit);
    double const output = ff + proportional + candidate;
    bool const windsUp = (output > hi && e > 0.0) || (output < lo && e < 0.0);
    if (!windsUp) integral_ = candidate;
  }

  double const duty = std::clamp(ff + proportional + integral_, lo, hi);
  return static_cast<U32>(std::lround(duty));
}

void PiLaw::reset() {
  integral_ = 0.0;
  previousRpm_ = std::numeric_limits<double>::quiet_NaN();
}

}  // namespace FanDriver
