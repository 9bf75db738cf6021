#include "fandriver/FanLag.h"

#include <algorithm>

namespace FanDriver {

void FanLag::pollIs(double startRpm, double endRpm, double steadyRpm, double maxRpm) {
  double const gap = startRpm - steadyRpm;
  if (!std::isfinite(gap) || !std::isfinite(endRpm) || !(std::abs(gap) > kMinGap * maxRpm)) return;
  double const a = std::clamp((endRpm - steadyRpm) / gap, 0.0, kMaxFactor);
  bool const rising = steadyRpm > startRpm;
  double& learned = rising ? up_ : down_;
  bool& measured = rising ? upMeasured_ : downMeasured_;
  learned = measured ? learned + kWeight * (a - learned) : a;
  measured = true;
}

void FanLag::reset() {
  up_ = kRatedUp;
  down_ = kRatedDown;
  upMeasured_ = downMeasured_ = false;
}

}  // namespace FanDriver
