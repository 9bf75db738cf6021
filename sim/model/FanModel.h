// Sim::Model::FanModel: one fan's rotor on the model chip.
//
// Fan curve: with the duty u (0 to 1) of the fan's PWM register, the steady
// speed is 0 below the stall duty s, and above it
//   rpm_ss(u) = minRpm + (fullRpm - minRpm) * (u - s) / (1 - s).
// The defaults (s = 15 %, minRpm 0) are the curve the agent's speed
// controller inverts for its feed-forward; minRpm above 0 models a fan that
// jumps to a minimum speed, which the controller's integral must make up.
// The rotor follows rpm_ss as a first-order lag, with the time constant
// tauUp while the motor drives it faster and tauDown while drag slows it:
//   d rpm / dt = (rpm_ss - rpm) / tau
// integrated exactly over each step of constant duty. A stall fault blocks
// the rotor: it stands at 0 at once and stays there until the fault clears,
// then spins up again from 0.
//
// Tachometer: the chip counts periods of its 22700 Hz clock per pulse pair,
//   count = 60 * 22700 / (rpm * pulses),
// measured on an rpm with a little relative noise; a rotor too slow for the
// 16-bit counter (or standing) reads 0xFFFF.
#pragma once
#include <cstdint>

#include "sim/Scenario.h"

namespace Sim::Model {

class FanModel {
 public:
  FanModel(FanEntry const& entry, double duty);

  // The new physics of a replaced fan; the rotor keeps its speed.
  void entryIs(FanEntry const& entry);
  unsigned group() const { return group_; }
  double fullRpm() const { return fullRpm_; }

  double steadyRpm(double duty) const;
  void step(double duty, double seconds);
  double rpm() const { return rpm_; }

  void stalledIs(bool stalled);

  // The count for the rotor's speed, measured with noise (a standard normal sample).
  std::uint16_t tachCount(double noise) const;

 private:
  unsigned group_ = 0;
  unsigned pulses_ = 2;
  double fullRpm_ = 0;
  double minRpm_ = 0;
  double stallDuty_ = 0;  // 0 to 1
  double tauUp_ = 1;
  double tauDown_ = 1;
  double noise_ = 0;  // relative standard deviation
  double rpm_ = 0;
  bool stalled_ = false;
  double decayStep_ = 0;  // the step length decayUp_ and decayDown_ are for
  double decayUp_ = 0;
  double decayDown_ = 0;
};

}  // namespace Sim::Model
