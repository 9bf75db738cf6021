/*
 * Averages the latest samples in a ring once they agree closely enough, and separately snaps a
 * measured maximum to a nearby rating.
 */
#include "fandriver/MaxRpmEstimator.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace FanDriver {

std::optional<double> MaxRpmEstimator::sampleIs(double rpm) {
  samples_[count_ % kSettledSamples] = rpm;
  ++count_;
  // reset() leaves old samples in the ring; by this count each has been overwritten.
  if (count_ < kSettledSamples) return std::nullopt;
  auto const [lo, hi] = std::minmax_element(samples_.begin(), samples_.end());
  double const mean = std::accumulate(samples_.begin(), samples_.end(), 0.0) / kSettledSamples;
  if (*hi - *lo > kSettledSpread * mean) return std::nullopt;
  return mean;
}

double MaxRpmEstimator::ratedMaxRpm(double measured, std::vector<double> const& rated) {
  double best = measured;
  double bestDistance = kRatedMatch * measured;
  for (double r : rated) {
    double const distance = std::abs(r - measured);
    // With <=, a rating exactly at the limit matches, and the later of two equally near wins.
    if (r > 0.0 && distance <= bestDistance) {
      best = r;
      bestDistance = distance;
    }
  }
  return best;
}

}  // namespace FanDriver
