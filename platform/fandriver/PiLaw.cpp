/*
 * Clamps the duty limits, gives the estimator the rating, then lets the policy turn the
 * estimator's beliefs into a duty. A poll with a reading and a poll without one differ only in
 * what the estimator is told and which policy call follows.
 */
#include "fandriver/PiLaw.h"

#include <algorithm>
#include <cmath>

namespace FanDriver {

namespace {

struct Limits {
  double lo, hi;
};
// The lower limit wins a conflict: minPwm 120 with maxPwm 80 gives 120 for both, so lo never
// exceeds hi.
Limits limitsOf(PiLaw::Gains const& g) {
  double const lo = std::clamp(g.minPwm, 0.0, FanCurve::kFullScale);
  return {lo, std::clamp(g.maxPwm, lo, FanCurve::kFullScale)};
}

}  // namespace

U32 PiLaw::step(Gains const& g, double targetRpm, double measuredRpm, double maxRpm, double interval) {
  auto const [lo, hi] = limitsOf(g);
  // The negated test also catches NaN. Returning here leaves the estimator and the policy
  // untouched.
  if (!(maxRpm > 0.0)) return static_cast<U32>(hi);
  estimator_.ratingIs(maxRpm, g.stallPwm);
  FanEstimator::Observation const o = estimator_.observe(measuredRpm, interval, maxRpm);
  return static_cast<U32>(policy_.decide(g, targetRpm, o, estimator_, maxRpm, lo, hi));
}

U32 PiLaw::stepWithoutReading(Gains const& g, double targetRpm, double maxRpm) {
  auto const [lo, hi] = limitsOf(g);
  if (!(maxRpm > 0.0)) return static_cast<U32>(hi);
  estimator_.ratingIs(maxRpm, g.stallPwm);
  estimator_.readingMissed();
  return static_cast<U32>(policy_.withoutReading(targetRpm, estimator_, lo, hi));
}

void PiLaw::reset() {
  estimator_.reset();
  policy_.reset();
}

}  // namespace FanDriver
