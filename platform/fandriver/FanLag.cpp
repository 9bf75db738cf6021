/*
 * Learns the lag factor separately for rising and falling speed: pollIs and pollsIs each reduce
 * their readings to one ratio and a gap, which measurementIs folds into that direction's fading
 * fit.
 */
#include "fandriver/FanLag.h"

#include <algorithm>

namespace FanDriver {

bool FanLag::pollIs(double startRpm, double endRpm, double steadyRpm, double maxRpm) {
  double const gap = startRpm - steadyRpm;
  // Negated so that a NaN threshold is refused too.
  if (!std::isfinite(gap) || !std::isfinite(endRpm) || !(std::abs(gap) > kMinGap * maxRpm)) return false;
  measurementIs(steadyRpm > startRpm, (endRpm - steadyRpm) / gap, gap / maxRpm);
  return true;
}

void FanLag::pollsIs(double startRpm, double middleRpm, double endRpm, double steadyShift, double maxRpm) {
  double const first = middleRpm - startRpm;
  if (!std::isfinite(first) || !std::isfinite(endRpm) || !std::isfinite(steadyShift) ||
      !(std::abs(first) > kMinGap * maxRpm) || !(std::abs(steadyShift) < 0.5 * std::abs(first)))
    return;
  double const ratio = (endRpm - middleRpm) / first;
  // Speeds 1000, 2000, 2600 with a shift of 200 give ratio 0.6 and a = 1 - 0.4 / 0.8 = 0.5.
  measurementIs(first > 0.0, 1.0 - (1.0 - ratio) / (1.0 - steadyShift / first), first / maxRpm);
}

void FanLag::measurementIs(bool rising, double a, double gap) {
  // An end speed past the steady one makes a negative, and it counts as 0.
  a = std::clamp(a, 0.0, kMaxFactor);
  Fit& fit = rising ? upFit_ : downFit_;
  double const weight = gap * gap;
  fit.weight = kForgetting * fit.weight + weight;
  fit.sum = kForgetting * fit.sum + weight * a;
  (rising ? up_ : down_) = fit.sum / fit.weight;
  (rising ? upMeasured_ : downMeasured_) = true;
}

void FanLag::reset() {
  up_ = kRatedUp;
  down_ = kRatedDown;
  upMeasured_ = downMeasured_ = false;
  upFit_ = downFit_ = {};
}

}  // namespace FanDriver
