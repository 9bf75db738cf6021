#include "fandriver/FanNoise.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace FanDriver {

double FanNoise::clippedShare() {
  // E[min(Z^2, c^2)] for a standard normal Z: the share of its variance a
  // reading clipped at c sigma keeps. Worked out again only when the
  // tuning's clip changes.
  double const c = t_->clipSigmas;
  if (c != clippedAt_) {
    double const tail = 0.5 * std::erfc(c / std::numbers::sqrt2);                       // P(Z > c)
    double const density = std::exp(-0.5 * c * c) / std::sqrt(2.0 * std::numbers::pi);  // phi(c)
    clippedShare_ = (1.0 - 2.0 * tail) - 2.0 * c * density + 2.0 * c * c * tail;
    clippedAt_ = c;
  }
  return clippedShare_;
}

void FanNoise::readingIs(double innovation, double rpm, double maxRpm) {
  if (!(rpm > 0.0)) return;
  double const clip = t_->clipSigmas * sigmaAt(rpm, maxRpm);
  double const clipped = std::min(innovation * innovation, clip * clip) / clippedShare();
  double const level = std::max(rpm, t_->floorShareOfMax * maxRpm);
  double const share2 = std::max(clipped - roundingVariance(rpm), 0.0) / (level * level);
  double const weight = std::max(t_->learningWeight, 1.0 / (t_->priorReadings + readings_ + 1.0));
  readings_ += 1.0;
  share_ = std::sqrt(std::max(share_ * share_ + weight * (share2 - share_ * share_), 0.0));
  share_ = std::min(share_, t_->maxShareOfMax);
}

}  // namespace FanDriver
