// FanDriver::FanEstimator: what the fan law believes about its fan, and the
// evidence it takes for it. Pure; the law (PiLaw.h) owns one, hands it each
// reading, and tells it what each duty it gives is for (FanPolicy.h).
//
// Beliefs (FanBeliefs): the steady curve (FanCurve.h), the lag up and down
// (FanLag.h), the tach's noise (FanNoise.h) and changes of the fan's
// strength (FanChangeWatch.h), each with its evidence rule written beside
// it; from them, each poll, the estimate of the speed now.
//
// Each reading is first judged for what it can teach:
// - a standing rotor: a reading below stop.readingShareOfMax of maxRpm
//   while the duty applied would turn the fan (its steady speed above
//   stop.driveShareOfMax). Blocked or stalled, it is a fault of the
//   moment, not the fan's curve or lag: no belief learns from it, and the
//   reading after it, whose poll the rotor was freed in at an unknown
//   moment, teaches no lag either;
// - a gap: a reading that does not follow the last by one poll period (a
//   poll without a reading, diagnostics, a poll run at once on a resume):
//   the lag between the two is not one poll's, so no lag is learned over
//   it and no prediction judges it; the readings of a hold go on;
// - otherwise it ends a regular poll: it measures the lag (where the
//   poll's steady speed is known), and is judged against what the duty
//   given was for:
//   - a hold (the duty the curve gives the target): its readings after the
//     rotor settled are averaged, teach the noise, and their departures
//     are news of a change of strength; the mean becomes a point of the
//     curve when the duty moves on;
//   - a move: three readings level at about one duty (and not still
//     creeping along the lag) are a point of the curve; a point far from a
//     curve that measured its duty replaces the points near it, and two
//     such in a row at one duty scale the whole curve to it (a change the
//     holds missed). Readings at one duty that creep along a measured lag
//     toward a steady speed the curve does not give it (their fit along
//     the lag, as a slow fan's drift is fitted, beyond the gate and its
//     own noise) correct the curve there before they level;
//   - a duty pinned at an output limit while the fan is short of its
//     target: nothing of the curve (an obstruction holding the fan back
//     would teach a curve the free fan does not have).
// A replaced fan (another in the slot, the controller kept) is a new fan
// to the law: everything learned was the other's, and it starts again from
// the rating (reset); the poll the replacement came in, which ends at the
// first reading, measures no lag.
//
// The estimate of the speed now: the fit's, just after a change of
// strength; a hold's mean once it has settled; the reading itself where no
// prediction can judge it (the first, after a stop or a gap, or before the
// curve has two points); otherwise the model's prediction blended with the
// reading, w of the way (movingWeight, less the noisier the readings
// against the band the law must land in), and the reading alone when the
// two differ beyond the gate: the model is wrong there.
#pragma once
#include <array>
#include <cmath>
#include <limits>

#include "fandriver/FanChangeWatch.h"
#include "fandriver/LawTuning.h"

namespace FanDriver {

class FanEstimator {
 public:
  // What the duty given until the next reading is for.
  enum class Drive {
    move,    // heading for a target: readings follow the lag
    hold,    // the duty the target needs: readings stay at the hold's mean
    pinned,  // held at an output limit short of the target: readings teach no curve
  };

  // What a reading says, for the policy.
  struct Observation {
    double reading = 0.0;  // the reading itself, rpm
    double speed = 0.0;    // the estimate of the speed now, rpm
    bool stopped = false;  // the rotor stands against its drive
    bool fresh = false;    // no prediction judged it (first, after a stop or a gap)
    bool changed = false;  // the fan changed under the held duty; speed is the fit's
    bool refined = false;  // the fit of a change was refined; speed is the fit's
    bool offside = false;  // a held duty's reading beyond the gate that waits for the next
    bool inMean = false;   // a held duty's reading that joined the hold's mean
  };

  FanEstimator() = default;

  // The rated curve (the caller passes it every step; a new rating starts
  // the curve again).
  void ratingIs(double maxRpm, double stallPwm);
  // The sensor's counts: a reading is rpmTimesCount / count (0: no counts).
  void tachConstantIs(double rpmTimesCount) { b_.noise.tachConstantIs(rpmTimesCount); }

  // A reading, `interval` seconds after the last (any value for the first).
  Observation observe(double rpm, double interval, double maxRpm);
  // No reading this poll: the duty stays, and the next reading comes after a gap.
  void readingMissed() { chainBroken(); }
  // The duty the policy gives until the next reading, and what it is for.
  void driveIs(double duty, Drive drive);
  // The policy's verdict that the curve keeps misleading it: back to the rating.
  void curveForgotten();
  // The policy's verdict that its pushes keep overshooting: the lag back to
  // the rated factors, unmeasured (the push then assumes the fastest fan).
  void lagForgotten() { b_.lag.reset(); }
  // Everything learned forgotten (a new rating, open-loop running).
  void reset();

  FanBeliefs const& beliefs() const { return b_; }
  double steadyRpm(double duty) const { return b_.curve.steadyRpm(duty); }
  double dutyFor(double rpm) const { return b_.curve.dutyFor(rpm); }
  double slopeAt(double duty) const { return b_.curve.slopeAt(duty); }
  double lagFactor(bool rising) const { return b_.lag.factor(rising); }
  bool lagMeasured(bool rising) const { return b_.lag.measured(rising); }
  double sigmaAt(double rpm, double maxRpm) const { return b_.noise.sigmaAt(rpm, maxRpm); }
  double gateAt(double rpm, double maxRpm) const { return b_.noise.gateAt(rpm, maxRpm); }
  bool curveStale() const { return b_.curveStale; }

  // The hold's readings at its duty once the rotor settled: how many, and
  // their mean (NaN without one).
  unsigned holdSamples() const { return run_.samples; }
  double holdMean() const { return run_.samples > 0 ? run_.sum / run_.samples : kNaN; }
  // A slow fan's first reading off its hold's mean: a drift may begin.
  bool driftStarting() const { return watch_.driftStarting(b_.lag, lawTuning()); }

 private:
  static constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

  // The readings before this one that a prediction and the lag build on;
  // empty after a gap or a standing rotor.
  struct Chain {
    double rpm = kNaN;        // the last reading of a free rotor
    double olderRpm = kNaN;   // the one before it, a regular poll earlier
    double olderDuty = kNaN;  // the duty between those two
  };
  // A held duty's readings.
  struct Run {
    bool active = false;
    double duty = 0.0;
    double baseline = 0.0;  // the speed the hold keeps, until its mean has readings
    double sum = 0.0;
    unsigned samples = 0;
    unsigned skip = 0;  // readings still left out while the rotor settles
  };
  // A move's last readings, each with the duty it followed.
  struct Level {
    std::array<FanCurve::Point, kMaxCycleSamples> points{};
    unsigned count = 0;
    unsigned stuck = 0;  // level points in a row at one duty, off the curve
  };
  // A move's readings at one duty: the rotor on its way to that duty's
  // steady speed, from the reading it was given the duty at.
  struct Creep {
    double duty = kNaN;
    double start = kNaN;
    std::array<double, kMaxDriftSamples> readings{};
    unsigned count = 0;
  };

  void lagPollIs(double rpm, double maxRpm);
  // The readings before are no prediction's start any more (a gap, a stop).
  void chainBroken();
  void holdReadingIs(double rpm, bool chained, double maxRpm, Observation& o);
  void levelReadingIs(double rpm, double maxRpm);
  // The last n of a move's readings: the duties and speeds they spread
  // over, their means, and the speeds' least-squares slope (rpm a poll).
  struct LevelSpan {
    double dutyLo = 255.0, dutyHi = 0.0, rpmLo = INFINITY, rpmHi = 0.0;
    double duty = 0.0, rpm = 0.0, trend = 0.0;
    double dutySpread() const { return dutyHi - dutyLo; }
    double rpmSpread() const { return rpmHi - rpmLo; }
  };
  LevelSpan spanOf(unsigned n) const;
  void creepReadingIs(double rpm, double maxRpm);
  void levelPointIs(double duty, double rpm, double weight, double maxRpm, bool stuck);
  double blended(double rpm, double maxRpm) const;
  // What the hold saw, kept as a point of the curve (when it has enough).
  void runPointIs();
  unsigned settlingSamples(bool rising) const;

  FanBeliefs b_;
  FanChangeWatch watch_;
  Chain chain_;
  Run run_;
  Level level_;
  Creep creep_;
  double maxRpm_ = 0.0;  // the rating the last reading was judged by
  double duty_ = kNaN;   // applied since the last reading
  Drive drive_ = Drive::move;
  double estimate_ = kNaN;
};

}  // namespace FanDriver
