// FanDriver::FanPolicy: what the fan law does with what it believes. Pure;
// the law (PiLaw.h) owns one and asks it for each poll's duty, given the
// estimator's word on the reading (FanEstimator.h). Three modes, each with
// its own state, so that a change of mode is an assignment:
//
// - moving (after a new target, a change of the fan, a freed rotor): the
//   dead-beat duty that brings the rotor from the speed now, x, to the
//   target r at the next poll, along the learned curve S and lag a,
//     want = r + p * (r - x) * min(a / (1 - a), cap),  cap = maxPushUp up, maxPush down
//     duty = round(clamp(S^-1(want), minPwm, maxPwm))   (minPwm for want <= 0)
//   a large step saturating (full duty or none) until the rotor is close.
//   Until the lag that way is measured the push assumes the fastest fan
//   made for (lag.fastestUp, lag.fastestDown): a slower one takes a poll
//   more, a faster one pushed as hard as a rated one would overshoot. A
//   move that crosses the target maxCrossings times without landing
//   condemns the curve (FanEstimator::curveForgotten). Once the estimate is
//   within hold.band of the target, the law holds;
// - holding: the duty S^-1(r), no push (what is left of the lag decays
//   within the band). Only when the hold's mean lies off the target by more
//   than the duty can resolve (half a count on the curve) and by more than
//   hold.significance standard errors of the mean (staleSignificance while
//   the curve is a guess the fan has just belied) does the integral move
//   the duty, by trunc(i * error / slope) counts, at least one: whole counts
//   toward the target, never past it, within pband percent of maxRpm, and
//   bounded to compensationLimit counts either side; a correction that would
//   leave the output limits is not taken (anti-windup: nothing is charged
//   while the output cannot follow). A slow fan's first reading of a drift
//   holds the integral back a poll (a count taken on it would restart the
//   hold and blind the drift watch). When the fan changes under the held
//   duty the law moves again from the fit's speed; maxFailedHolds such holds
//   at one target condemn the curve. While a change's fit is refined, the
//   hold lands again at once where the refined curve puts the target's duty;
// - stopped (the rotor stands against its drive): the duty S^-1(r), no push
//   and no integral: a blocked rotor is a fault of the moment, and once
//   freed the law moves from the reading it is freed at.
// A target of 0 or less gives minPwm.
#pragma once
#include <limits>
#include <variant>

#include "fandriver/FanEstimator.h"

namespace FanDriver {

class FanPolicy {
 public:
  struct Gains {
    double p = 1.0;                   // share of the dead-beat push applied while moving
    double i = 1.0;                   // share of a hold's mean error the integral corrects at once
    double pband = 20.0;              // percent of maxRpm: the integral runs only within it
    double compensationLimit = 64.0;  // duty counts either side
    double minPwm = 0.0;              // duty counts
    double maxPwm = 255.0;            // duty counts
    double stallPwm = 38.0;           // the rated curve's stall duty, counts (15 %)
  };

  // The duty until the next reading, for the target, after reading o;
  // the estimator is told what it is for. lo and hi are the output limits.
  double decide(Gains const& g, double targetRpm, FanEstimator::Observation const& o, FanEstimator& e,
                double maxRpm, double lo, double hi);
  // No reading this poll: a hold keeps its duty; a move or a stopped rotor
  // gets the duty the target needs, with no push (a push is aimed at one
  // poll, and a reading that does not come cannot tell it to stop).
  double withoutReading(double targetRpm, FanEstimator& e, double lo, double hi);

  double integral() const;  // duty counts, of the current hold
  bool holding() const { return std::holds_alternative<Holding>(mode_); }
  bool stopped() const { return std::holds_alternative<Stopped>(mode_); }
  void reset() { *this = FanPolicy(); }

 private:
  static constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

  struct Moving {
    int huntSide = 0;  // the side of the target the last reading outside the band lay on
    unsigned crossings = 0;
  };
  struct Holding {
    double duty = 0.0;
    double integral = 0.0;  // counts the hold's corrections moved its duty by
  };
  struct Stopped {};

  double moving(Gains const& g, double targetRpm, FanEstimator::Observation const& o, FanEstimator& e,
                double lo, double hi);
  // The integral's correction of a hold, on a reading that joined its mean.
  void integralStep(Gains const& g, double targetRpm, FanEstimator const& e, double maxRpm, double lo,
                    double hi, Holding& h) const;
  double held(FanEstimator& e, double duty);

  std::variant<Moving, Holding, Stopped> mode_ = Moving{};
  double target_ = kNaN;      // the target the count below is for
  unsigned failedHolds_ = 0;  // holds at that target the fan left
  double duty_ = 255.0;
};

}  // namespace FanDriver
