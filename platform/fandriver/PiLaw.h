// FanDriver::PiLaw: the control law of a fan speed controller, one step per
// tachometer sample. Pure: the caller passes the gains and the speeds each
// step; the law keeps only its integral and the previous measurement. The
// speed controller entity owns one and runs it from its tach handler.
//
// Units: speeds in rpm; the error is normalised to the rated maximum,
//   e = (target - measured) / maxRpm           (1.0 = the whole speed range),
// and the output is the 8-bit PWM duty in counts (0 off, 255 always on).
//
//   ff   = 0                                                 if target <= 0
//        = stallPwm + (255 - stallPwm) * target / maxRpm     otherwise
//   P    = p * 255 * e
//   I   <- clamp(I + i * 255 * e, -compensationLimit, +compensationLimit)
//   duty = round(clamp(ff + P + I, minPwm, maxPwm))
//
// While the fan is steady (the measurement moved by at most
// steadyBand / 100 * maxRpm since the previous sample) the law acts on the
// mean of the last two samples instead of the last one.
//
// The integral is only updated while all of these hold: |e| <= pband / 100
// (the fan is near its target), the fan is steady (it has stopped
// accelerating or braking), and ff + P + I would not be saturated in the
// direction of the error (anti-windup).
//
// Why this shape and these defaults. A fan turns at a steady speed roughly
// proportional to the duty above a stall duty s (about 15 % of full scale;
// below it the motor does not turn), rpm_ss = maxRpm * (d/255 - s) / (1 - s),
// and approaches it as a first-order lag: about 1.5 s when the motor drives
// it up, about 3 s when only drag brakes it. Polled every T = 2 s:
//   y[k+1] = a * y[k] + (1 - a) * g * (d[k]/255 - s),  a = exp(-T/tau), g = 1/(1 - s)
// with a = 0.26 speeding up and 0.51 slowing down, g = 1.18.
// - The feed-forward inverts the steady curve, so a step starts from the
//   duty the new speed needs; P and I only correct what the curve gets wrong.
// - With P alone the error follows x[k+1] = (a - (1 - a) * g * p) * x[k].
//   p = a / ((1 - a) g) = 0.30 makes the rise dead-beat (one poll); on the
//   way down the same p gives a factor 0.34 per poll. A larger p turns the
//   rise's factor negative: overshoot. Hence p = 0.3.
// - The integral removes the feed-forward's error (another stall duty, a
//   weaker motor). During a transient the error is mostly the fan's own lag;
//   integrating it would charge the integral for nothing and the charge would
//   then overshoot and bleed off slowly. Hence the band and the steadiness
//   gates. i = 0.1 per poll: larger values converge faster on a wrong curve
//   but make the duty hunt by 2 to 3 counts under tach noise; 0.1 keeps it
//   within one count either side. compensationLimit bounds what the integral
//   may add or take (64 counts, a quarter of the scale).
// - The mean of two samples when steady: one tach count is a coarse step at
//   speed (at 8000 rpm with 2 pulses, counts 85 and 86 read 93 rpm apart,
//   0.7 duty counts through p), and noise moves the reading between counts.
//   Averaging halves what reaches the duty and keeps it within one count
//   either side; a step is never steady, so its response is not slowed.
// - The duty is rounded to whole counts; the integral keeps its fraction, so
//   a target between two counts is held by alternating between them, never
//   by a wider swing.
// Measured on such a fan model (maxRpm 10000, 2 pulses, 30 rpm tach noise):
// 30 -> 80 % settles within 2 % of the target in 1 poll, 80 -> 30 % in 5.
#pragma once
#include <limits>

#include "kiv/Types.h"

namespace FanDriver {

class PiLaw {
 public:
  struct Gains {
    double p = 0.3;                   // duty (fraction of full scale) per error (fraction of maxRpm)
    double i = 0.1;                   // the same, added to the integral per step
    double pband = 20.0;              // percent of maxRpm: integrate only within it
    double steadyBand = 2.0;          // percent of maxRpm per step: steady (averaging, integrating) below it
    double compensationLimit = 64.0;  // duty counts either side
    double minPwm = 0.0;              // duty counts
    double maxPwm = 255.0;            // duty counts
    double stallPwm = 38.0;           // duty counts below which the fan does not turn (15 %)
  };

  static constexpr double kFullScale = 255.0;

  // One step: the duty to apply until the next sample. A maxRpm that is not
  // positive cannot be regulated against: the result is maxPwm (full cooling).
  U32 step(Gains const& gains, double targetRpm, double measuredRpm, double maxRpm);
  // Forgets the integral and the previous measurement (after a change of the
  // fan's rated maximum, or after running open loop).
  void reset();

  double integral() const { return integral_; }  // duty counts

 private:
  double integral_ = 0.0;
  double previousRpm_ = std::numeric_limits<double>::quiet_NaN();
};

}  // namespace FanDriver
