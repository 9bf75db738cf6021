// FirstOrderFan: a model fan for closed-loop tests of speed controllers.
//
// Its steady speed is proportional to the PWM duty above a stall duty and
// zero below it,
//   rpm_ss = ratedRpm * gain * (duty/255 - stall) / (1 - stall),  capped at ceiling * ratedRpm,
// and its speed approaches rpm_ss as a first-order lag whose time constant
// is tauUp while rpm_ss is above the speed (the motor drives) and tauDown
// while it is below (only drag brakes). The tach count is computed from the
// speed plus Gaussian noise (a fixed rpm, a share of the speed, or both)
// drawn from a seeded std::mt19937 (the engine's sequence is fixed by the
// standard; the Gaussian is made here with Box-Muller so it does not depend
// on the library's distributions).
// A blocked rotor (a stall fault: something holds it) stands at 0 at once
// and stays there whatever the duty, until it is freed and spins up again
// from 0.
// Header-only and free of the framework.
#pragma once
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>

#include "fandriver/TachConversion.h"

namespace FanDriverTest {

class FirstOrderFan {
 public:
  struct Params {
    double ratedRpm = 10000.0;
    double stall = 0.15;        // fraction of full duty below which the fan stops
    double gain = 1.0;          // real full speed / rated full speed
    double ceiling = 1e9;       // fraction of ratedRpm the fan cannot exceed (an obstructed fan)
    double tauUp = 1.5;         // seconds
    double tauDown = 3.0;       // seconds
    double noiseRpm = 30.0;     // standard deviation of the tach reading, rpm
    double noiseOfSpeed = 0.0;  // and a share of the speed on top (a tach whose jitter scales with it)
    std::uint32_t tachClockHz = 22700;
    std::uint8_t pulses = 2;
  };

  FirstOrderFan(Params params, std::uint32_t seed, double rpm = 0.0) : p_(params), rng_(seed), rpm_(rpm) {}

  double steadyRpm(std::uint32_t duty) const {
    double const u = duty / 255.0;
    if (blocked_ || u < p_.stall) return 0.0;
    double const rpm = p_.ratedRpm * p_.gain * (u - p_.stall) / (1.0 - p_.stall);
    return std::min(rpm, p_.ceiling * p_.ratedRpm);
  }

  // Runs the fan for some seconds at one duty.
  void advance(std::uint32_t duty, double seconds) {
    double const target = steadyRpm(duty);
    double const tau = target > rpm_ ? p_.tauUp : p_.tauDown;
    rpm_ = target + (rpm_ - target) * std::exp(-seconds / tau);
  }

  double rpm() const { return rpm_; }
  Params& params() { return p_; }
  void blockedIs(bool blocked) {
    blocked_ = blocked;
    if (blocked_) rpm_ = 0.0;
  }
  bool blocked() const { return blocked_; }

  // The count a poll reads now: the speed plus noise, through the tach. A
  // fan that has (all but) stopped gives no pulse at all.
  std::uint16_t tachCount() {
    if (rpm_ < 1.0) return FanDriver::kTachFullScale;
    double const sigma = p_.noiseRpm + p_.noiseOfSpeed * rpm_;
    return FanDriver::tachFromRpm(rpm_ + sigma * gaussian(), p_.tachClockHz, p_.pulses);
  }

 private:
  double uniform() { return (static_cast<double>(rng_()) + 0.5) / 4294967296.0; }
  double gaussian() {
    return std::sqrt(-2.0 * std::log(uniform())) * std::cos(2.0 * std::numbers::pi * uniform());
  }

  Params p_;
  std::mt19937 rng_;
  double rpm_;
  bool blocked_ = false;
};

}  // namespace FanDriverTest
