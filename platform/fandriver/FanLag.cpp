/*
 * Turns the speeds around one or two polls into a measurement of the lag factor, then folds it
 * into that direction's fit. A lone outlier waits there for a second before the belief moves.
 */
#include "fandriver/FanLag.h"

#include <algorithm>

namespace FanDriver {

bool FanLag::pollIs(double startRpm, double endRpm, double steadyRpm, double maxRpm) {
  double const gap = startRpm - steadyRpm;
  if (!std::isfinite(gap) || !std::isfinite(endRpm) || !(std::abs(gap) > t_->minGapOfMax * maxRpm))
    return false;
  measurementIs(steadyRpm > startRpm, (endRpm - steadyRpm) / gap, gap / maxRpm);
  return true;
}

void FanLag::pollsIs(double startRpm, double middleRpm, double endRpm, double steadyShift, double maxRpm) {
  double const first = middleRpm - startRpm;
  // The shift limit also keeps the divisor below above one half.
  if (!std::isfinite(first) || !std::isfinite(endRpm) || !std::isfinite(steadyShift) ||
      !(std::abs(first) > t_->minGapOfMax * maxRpm) || !(std::abs(steadyShift) < 0.5 * std::abs(first)))
    return;
  double const ratio = (endRpm - middleRpm) / first;
  // Speeds 1000, 2000, 2500 with a shift of 200: ratio 0.5, so a = 1 - 0.5 / 0.8 = 0.375.
  measurementIs(first > 0.0, 1.0 - (1.0 - ratio) / (1.0 - steadyShift / first), first / maxRpm);
}

void FanLag::measurementIs(bool rising, double a, double gap) {
  a = std::clamp(a, 0.0, t_->maxFactor);
  Fit& fit = rising ? up_ : down_;
  double const weight = gap * gap;
  double const off = a - fit.factor;
  if (fit.measured && std::abs(off) > t_->mismatch) {
    if (fit.odd && (fit.oddFactor - fit.factor) * off > 0.0) {
      // The second in a row on that side: the belief is what mispredicts.
      fit.weight = fit.oddWeight;
      fit.sum = fit.oddWeight * fit.oddFactor;
      fit.odd = false;
    } else {
      // An outlier on the other side overwrites the stored one; the factor stays put.
      fit.odd = true;
      fit.oddFactor = a;
      fit.oddWeight = weight;
      return;
    }
  } else {
    fit.odd = false;
  }
  // After a reset both sums are zero, so the first measurement becomes the factor outright.
  fit.weight = t_->forgetting * fit.weight + weight;
  fit.sum = t_->forgetting * fit.sum + weight * a;
  fit.factor = fit.sum / fit.weight;
  fit.measured = true;
}

void FanLag::reset() {
  up_ = {};
  up_.factor = t_->ratedUp;
  down_ = {};
  down_.factor = t_->ratedDown;
}

}  // namespace FanDriver
