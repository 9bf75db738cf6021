// Sim::Model::FanModel: one fan's rotor on the model chip: its fan curve,
// its lag toward the curve's speed, stalls, and the tach count it shows,
// exact at any time however often it is looked at.
#pragma once
#include <cstdint>

#include "sim/model/Airflow.h"
#include "sim/model/PhysicsInputs.h"

namespace Sim::Model {

// Fan curve: with the duty u (0 to 1) of the fan's PWM register, the steady
// speed is 0 below the stall duty s, and above it
//   rpm_ss(u) = minRpm + (fullRpm - minRpm) * (u - s) / (1 - s).
// The defaults (s = 15 %, minRpm 0) are the curve the agent's speed
// controller inverts for its feed-forward; minRpm above 0 models a fan that
// jumps to a minimum speed, which the controller's integral must make up.
// The rotor follows rpm_ss as a first-order lag, with the time constant
// tauUp while the motor drives it faster and tauDown while drag slows it:
//   d rpm / dt = (rpm_ss - rpm) / tau
// The drive changes only at moments the chip tells (a new duty, a stall, new
// physics); in between the speed has its closed form
//   rpm(t0 + x) = rpm_ss + (rpm(t0) - rpm_ss) exp(-x / tau)
// so the rotor is exact at any time, however often it is looked at. A
// coasting rotor below 1 rpm stands (it does not creep toward 0 for ever);
// the airflow it gives its nodes keeps the plain exponential, a difference
// of less than 1 rpm. A stall fault blocks the rotor: it stands at 0 at once
// and stays there until the fault clears, then spins up again from 0.
//
// Tachometer: the chip counts periods of its 22700 Hz clock per pulse pair,
//   count = 60 * 22700 / (rpm * pulses),
// measured on an rpm with a little relative noise; a rotor too slow for the
// 16-bit counter (or standing) reads 0xFFFF.
class FanModel {
 public:
  // A rotor already at the steady speed of duty at time now.
  FanModel(FanInput const& input, double duty, double now);

  // The new physics of a replaced fan, driven by duty, from now on; the rotor keeps its speed.
  void inputIs(FanInput const& input, double duty, double now);
  void dutyIs(double duty, double now);
  void stalledIs(bool stalled, double now);

  unsigned group() const { return group_; }
  double fullRpm() const { return fullRpm_; }
  double steadyRpm(double duty) const;
  // The speed at t (not earlier than the last change).
  double rpm(double t) const;
  // Adds this rotor's rpm / fullRpm from t on.
  void addAirflow(Airflow& airflow, double t) const;

  // The count for the speed at t, measured with noise (a standard normal sample).
  std::uint16_t tachCount(double t, double noise) const;
  // The count the chip shows at t: noise drawn for the counting window of t
  // from (seed, stream); both bytes of a reading at one time share it.
  std::uint16_t tachCount(double t, std::uint64_t seed, std::uint64_t stream, double window);

 private:
  double lag(double t) const;  // the plain exponential, before coming to rest
  // lag() at lagAt_, for the many nodes and both tach bytes that ask at one time.
  mutable double lagAt_ = -1;
  mutable double lagValue_ = 0;
  void driveIs(double now);  // starts a new lag from the speed at now

  unsigned group_ = 0;
  unsigned pulses_ = 2;
  double fullRpm_ = 0;
  double minRpm_ = 0;
  double stallDuty_ = 0;  // 0 to 1
  double tauUp_ = 1;
  double tauDown_ = 1;
  double noise_ = 0;  // relative standard deviation
  double duty_ = 0;
  bool stalled_ = false;
  // The lag in force: from rpm0_ at t0_ toward target_ with rate_ (1 / tau).
  double t0_ = 0;
  double rpm0_ = 0;
  double target_ = 0;
  double rate_ = 1;
  // The last count shown, at countAt_.
  double countAt_ = -1;
  std::uint16_t count_ = 0;
};

}  // namespace Sim::Model
