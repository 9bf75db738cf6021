// FanDriver::PiLaw: the control law of a fan speed controller, one step per
// tachometer reading. Pure (no framework, no clock): the caller passes the
// gains, the target, the reading and the time since the last one; the law
// keeps what it believes about the fan and the state of its mode. The
// speed controller entity (SpeedControllerBase.h) owns one per fan.
//
// Units: speeds in rpm; the duty is the 8-bit PWM duty in counts (0 off,
// 255 always on); a reading's time in seconds since the last.
//
// Plant model: between readings k and k+1 the duty d[k] is constant, and
// the rotor approaches the duty's steady speed S(d) as a first-order lag,
//   y[k+1] = S(d[k]) + a * (y[k] - S(d[k])),   a = exp(-T / tau),
// with T the poll period and tau the time constant up (S above the speed:
// the motor drives) or down (drag brakes). S is about linear above a stall
// duty and 0 below it; tach readings carry a jitter proportional to the
// speed and the count's rounding. The law is made for the family around
// the rated fan (full speed 0.85 to 1.15 of maxRpm, stall 10 to 25 %, time
// constants 0.5 to 3 times the rated 1.5 s up and 3 s down, tach noise 1
// to 3 times 0.3 % of the speed), and stays safe outside it.
//
// Two parts with one contract between them:
// - the estimator (FanEstimator.h): what the law believes about the fan
//   (its curve, lag, noise and changes of strength, each with the rule of
//   what may teach it) and the estimate of the speed now;
// - the policy (FanPolicy.h): what it does with that, in three modes
//   (moving with a dead-beat push, holding with a significance-gated
//   integral, stopped), with anti-windup at the output limits.
// Every tuning constant is in LawTuning.h; the derivation of the law and
// the commands that print its figures are in docs/fan-law.md.
//
// What a caller may rely on:
// - the duty lies within minPwm..maxPwm, whole counts;
// - a target of 0 or less gives minPwm; a maxRpm that is not positive
//   cannot be regulated against: maxPwm (full cooling);
// - nothing is charged while the output cannot follow (no windup): after a
//   target the fan cannot reach, the next step is as quick as from a free
//   fan;
// - a rotor that stands against its drive (blocked, stalled), a missing
//   reading, a reading after a gap and a replaced fan never teach a belief
//   what the free fan does not do: after a stall or a swap the law
//   regulates as before it, or re-learns;
// - a step that crosses nothing unusual lands within a poll or two of the
//   fewest the fan allows at full or no duty, and a hold keeps one duty
//   within a count (docs/fan-law.md names the tests that hold it to that).
#pragma once
#include "fandriver/FanEstimator.h"
#include "fandriver/FanPolicy.h"
#include "kiv/Types.h"

namespace FanDriver {

class PiLaw {
 public:
  using Gains = FanPolicy::Gains;

  // One step on a reading taken `interval` seconds after the last one (a
  // poll period for a regular poll): the duty to apply until the next.
  U32 step(Gains const& gains, double targetRpm, double measuredRpm, double maxRpm, double interval);
  // A poll without a reading (a bus that failed, a glitch of the counter):
  // nothing is learned, a hold keeps its duty and a move gives up its push
  // for the duty the target needs, and the next reading comes after a gap.
  U32 stepWithoutReading(Gains const& gains, double targetRpm, double maxRpm);
  // The sensor's counts: a reading is rpmTimesCount / count, so a count is
  // worth rpm^2 / rpmTimesCount at rpm (0: no counts). Kept across reset().
  void tachConstantIs(double rpmTimesCount) { estimator_.tachConstantIs(rpmTimesCount); }
  // The fan in the slot was replaced by another (the agent re-bound the
  // record, the controller kept): what was learned was the other fan's, so
  // the law starts again from the rating, as a new controller would.
  void fanReplaced() { reset(); }
  // Forgets everything learned and the mode (after a change of the fan's
  // rated maximum, or after running open loop).
  void reset();

  double integral() const { return policy_.integral(); }  // duty counts, of the current hold
  bool holding() const { return policy_.holding(); }
  FanEstimator const& estimator() const { return estimator_; }

 private:
  FanEstimator estimator_;
  FanPolicy policy_;
};

}  // namespace FanDriver
