// PlainPi: the reference a speed controller is measured against, a plain
// fixed-gain PI on the speed error, tuned once for the rated fan and kept
// as it is. It knows nothing of the fan but the gains: no feed-forward, no
// learning, the same gains for every fan. Velocity form,
//   u[k] = u[k-1] + kc * (e[k] - zero * e[k-1]),  e = target - reading (rpm),
// the output clamped to the duty's range (which also keeps the integral
// from winding up) and rounded to a count. Its zero stands for the rated
// fan's lag (its factors at a 2 s poll are 0.26 up and 0.51 down), and kc
// puts the rated loop's pole where an error shrinks to kPole of itself a
// poll: kc = (1 - kPole) / (slope * (1 - zero)), slope the rated curve's
// 10000 rpm over 217 counts. The pair was tuned on the rated fan: of zeros
// 0 to 0.6 and poles 0 to 0.6 (steps of 0.1), the one whose worst standard
// step (worst of 20 seeds) settles soonest, overshoot breaking ties; a
// quicker one up is slower down and the reverse.
#pragma once
#include <algorithm>
#include <cmath>

#include "fandriver/TachConversion.h"
#include "fandriver/test/LoopRun.h"

namespace FanDriverTest {

class PlainPi : public LoopController {
 public:
  static constexpr double kZero = 0.5;
  static constexpr double kPole = 0.4;
  static constexpr double kRatedSlope = 10000.0 / 217.0;  // rpm per count

  explicit PlainPi(double maxRpm, double zero = kZero, double pole = kPole)
      : maxRpm_(maxRpm), zero_(zero), gain_((1.0 - pole) / (kRatedSlope * (1.0 - zero))) {}

  void targetIs(unsigned char percent) override {
    target_ = std::min<double>(percent, 100.0) * maxRpm_ / 100.0;
  }
  void tachIs(std::uint16_t count, double /*interval*/) override {
    double const rpm = FanDriver::rpmFromTach(count, 22700, 2);
    double const error = target_ - (std::isfinite(rpm) ? rpm : 0.0);
    duty_ = std::clamp(duty_ + gain_ * (error - zero_ * lastError_), 0.0, 255.0);
    lastError_ = error;
  }
  void fanReplaced() override {}
  void tachMissed() override {}
  std::uint32_t pwm() const override { return static_cast<std::uint32_t>(std::lround(duty_)); }

 private:
  double maxRpm_;
  double zero_;
  double gain_;              // counts per rpm
  double target_ = maxRpm_;  // full speed until the first request, as the controller
  double duty_ = 255.0;
  double lastError_ = 0.0;
};

inline std::unique_ptr<LoopController> newPlainPi(double maxRpm = 10000.0) {
  return std::make_unique<PlainPi>(maxRpm);
}

}  // namespace FanDriverTest
