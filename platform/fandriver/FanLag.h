// FanDriver::FanLag: what a speed controller has learned of how fast its fan
// follows the duty. Pure; the control law owns one.
//
// Between two polls the duty is constant, and the rotor approaches the
// duty's steady speed as a first-order lag:
//   y[k+1] = rpm_ss + a * (y[k] - rpm_ss),   a = exp(-T / tau)
// with T the poll period. A motor drives the rotor up faster than drag
// brakes it, so there are two factors: aUp (rpm_ss above the speed) and
// aDown. The rated fan has tau 1.5 s up and 3 s down, at T = 2 s
// a = 0.26 and 0.51; those are the starting values.
//
// Each poll whose start lay far from the steady speed of its duty (more than
// minGapOfMax of the rated maximum, so that tach noise is small beside it)
// is a measurement of a: (y[k+1] - rpm_ss) / (y[k] - rpm_ss). It is clamped
// to 0..maxFactor (a slower fan than that is no longer a fan one can
// regulate every poll; the bound keeps the controller's gain a / (1 - a)
// finite) and the factor is the weighted mean of the measurements, each
// weighted by its gap squared (the least-squares fit of y[k+1] - rpm_ss =
// a (y[k] - rpm_ss): the reading's noise is the same share of a small gap
// as of a large one only in rpm) and older ones fading by `forgetting` a
// measurement, so that the lag of a fan that wears is followed. The first
// measurement replaces the rated figure. (The constants are LawTuning::Lag's.)
//
// Evidence rule: the estimator (FanEstimator.h) hands in only regular
// polls (a period apart) whose two readings are of a free rotor: never the
// poll a rotor stood in or was freed in (the moment it was freed is
// unknown), one across a gap in the readings (a bus fault, diagnostics),
// nor one whose steady speed is a guess. Forgetting: two measurements in a
// row further than `mismatch` from the belief, on one side, are a fan
// whose lag is not the one believed (another fan, or one wrongly learned):
// the fit starts again from them. The dead-beat step lands by it: an error of 0.03 in a
// is a dip of 5 % at the end of a large step down, which a plain running
// mean of single measurements, blown about by one noisy short one, makes.
//
// Two polls in a row measure a without the steady speed itself, from the
// readings alone and the shift D = rpm_ss' - rpm_ss between the two polls'
// duties (the curve's slope times their difference: small, and known far
// better than the level): with g = y[k+1] - y[k] and r = (y[k+2] - y[k+1]) / g,
//   a = 1 - (1 - r) / (1 - D / g)     (a = r under one duty).
// That is how the lag of a fan whose curve is not yet known is learned (a
// large step moves the rotor through speeds no curve point has seen),
// again only when the first of the two polls moved the rotor by more than
// kMinGap of the rated maximum, and the shift is under half of that move.
#pragma once
#include <cmath>

#include "fandriver/LawTuning.h"

namespace FanDriver {

class FanLag {
 public:
  // Tuned by that group of a table that outlives it (the active one by default).
  explicit FanLag(LawTuning::Lag const& tuning = lawTuning().lag) : t_(&tuning) { reset(); }

  // The factor for a poll that drives the rotor up (rising) or lets it slow.
  double factor(bool rising) const { return (rising ? up_ : down_).factor; }
  // Whether that factor has been measured on this fan (else it is the
  // rated one, which a fan of another build may not share).
  bool measured(bool rising) const { return (rising ? up_ : down_).measured; }

  // One poll: the speed at its start and end, and the steady speed of the
  // duty applied in between. False when it measured nothing (a small gap).
  bool pollIs(double startRpm, double endRpm, double steadyRpm, double maxRpm);
  // Two polls: the speeds at their start, middle and end, and how far the
  // second poll's steady speed lies above the first's.
  void pollsIs(double startRpm, double middleRpm, double endRpm, double steadyShift, double maxRpm);
  void reset();

 private:
  // A measurement of a over a gap (a share of maxRpm).
  void measurementIs(bool rising, double a, double gap);

  // One direction's belief: the fit of its measurements, and the last one
  // that disagreed with it (kept to start again from, should the next
  // disagree as well).
  struct Fit {
    double factor = 0.0;
    bool measured = false;
    double weight = 0.0;     // sum of the faded gaps squared
    double sum = 0.0;        // of the measurements, weighted so
    bool odd = false;        // the last measurement lay beyond `mismatch`:
    double oddFactor = 0.0;  // that one
    double oddWeight = 0.0;
  };

  LawTuning::Lag const* t_;
  Fit up_, down_;
};

}  // namespace FanDriver
