// FanDriver::FanChangeWatch: the belief that the fan's strength changed
// under a held duty, how much, and when. Pure; the law's estimator owns
// one and feeds it the readings of its holds.
//
// A motor that loses or gains strength scales its whole curve by a ratio
// (FanCurve::changeIs), and from the speed y0 the hold kept, the rotor
// heads for the held duty's new steady speed S along its lag. S is the
// weighted least-squares fit of the readings since the change (FanChange.h:
// each reading's speed is linear in S, whatever duties came since).
//
// Evidence rule (the constants are LawTuning::Change's and ::Noise's):
// - two readings in a row beyond the noise gate on one side of the hold's
//   mean, or one beyond twice it, are the fan changing; one beyond twice
//   the gate further from the mean than any change of strength can take a
//   rotor (curve.maxChange of it) is a suspect reading, a glitch of the bus until the next one
//   says otherwise: alone it changes nothing;
// - a slow fan (lag factor slowLag or more, measured) drifts off over
//   several polls: two readings beyond driftSigmas on one side, the second
//   further off, whose fit along the lag puts S beyond the gate and its own
//   noise, are the change seen a poll or two sooner;
// - the change comes at any moment, not just after a poll: the fit is tried
//   with its onset before each reading (those before it lie about y0) and
//   at onsetSteps moments through that reading's poll (shares 1, 3/4, 1/2
//   and 1/4 of it for 4), and the fits of the onsets are averaged, each
//   weighted by how likely its residuals make it, exp(-R / 2) for R the
//   squared residuals in variances; the change just after the last reading
//   within the gate, the smallest change the readings allow, counts
//   exp(onsetEvidence / 2) times more, so that a few noisy readings do not
//   make it larger than it is (that reading is fitted too: a change that
//   came before it and showed in it only in part is one of the onsets);
// - for `refinements` polls after, moving or holding, each reading joins
//   the fit, which is made again over all of them; a reading that the
//   refitted speed misses by more than the gate, which no moment of the
//   change explains, ends the refinement: the fan changed again.
// - never from a reading of a rotor that stands, nor across a gap in the
//   readings (the lag between them is not one poll's): the watch starts
//   again.
#pragma once
#include <array>
#include <limits>

#include "fandriver/FanChange.h"
#include "fandriver/FanCurve.h"
#include "fandriver/FanLag.h"
#include "fandriver/FanNoise.h"
#include "fandriver/LawTuning.h"

namespace FanDriver {

// What the law believes about its fan, shared by the estimator's parts.
struct FanBeliefs {
  FanCurve curve;
  FanLag lag;
  FanNoise noise;
  // The curve is a guess the fan has belied (it changed under a held duty
  // and has not been seen steady since): no lag is measured against it.
  bool curveStale = false;
};

class FanChangeWatch {
 public:
  // What a hold's reading says.
  enum class Verdict { steady, offside, changed };

  void reset() { *this = FanChangeWatch(); }
  // The hold's readings start again (a new held duty, a gap, a stop).
  void holdStartIs() {
    offSide_ = 0;
    driftSamples_ = 0;
    last_ = kNaN;
  }

  // One reading of a held duty, `baseline` the speed the hold keeps
  // (`settled`: the hold's mean has enough readings to judge a drift by).
  // On `changed` the fit waits for changeIs, once what the hold saw before
  // is kept as a point of the curve.
  Verdict holdReadingIs(FanBeliefs const& b, LawTuning const& t, double y, double baseline, bool settled,
                        double maxRpm);
  // The change judged last: the curve rescaled to the fit (or, where the
  // curve was a guess at the held duty, corrected there), and the fit's
  // readings kept for refinement.
  void changeIs(FanBeliefs& b, LawTuning const& t, double heldDuty);
  // A reading after a change, over a poll at `duty`: true when it refined
  // the fit (and the rescale); false when there is nothing to refine, or
  // the reading ended the refinement.
  bool refineWith(FanBeliefs& b, LawTuning const& t, double y, double duty, double maxRpm);
  void refinementEnd() { refinementsLeft_ = 0; }
  bool refining() const { return refinementsLeft_ > 0; }
  // The speed now, after a change or a refinement, from the fit.
  double speed() const { return change_.fit.speed; }
  // A slow fan's first reading off its hold's mean: the integral waits.
  bool driftStarting(FanLag const& lag, LawTuning const& t) const;

 private:
  static constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  static constexpr unsigned kMaxReadings = kMaxDriftSamples + kMaxRefinements;

  struct Poll {
    double y = 0.0;       // the reading
    double steady = 0.0;  // its poll's duty's steady speed on the curve before, a share of the held duty's
    double a = 0.0;       // the lag factor that way
    double w = 0.0;       // the reading's inverse variance
  };
  // The fit over the onsets tried: the held duty's new steady speed, the
  // speed now, and how well the readings know the first.
  struct Fit {
    double ratio = 0.0;
    double speed = 0.0;
    double information = 0.0;
    double residuals = 0.0;  // the best onset's squared residuals, in variances
    double speedAfter(double steady, double a) const { return ratio * steady * (1.0 - a) + a * speed; }
  };
  struct Readings {
    double start = 0.0;  // the hold's speed before the change
    std::array<Poll, kMaxReadings> polls{};
    unsigned count = 0;
    unsigned onset = 0;  // the reading whose poll the change is taken to have come in, unless belied
    Fit fit;
  };

  void driftSampleIs(double innovation, double sigma, double baseline, bool settled, LawTuning const& t);
  // A slow fan's drift and its fit; false without one, or (gate not
  // negative) when the fit lies within the gate and its noise of the mean.
  bool driftIs(FanBeliefs const& b, LawTuning const& t, double gate, double sigma, Readings& drift) const;
  // The fit of the readings since a change, over the moments within their
  // polls it may have come at (in any reading's poll, or only the onset's).
  static Fit fitOf(Readings const& r, LawTuning const& t, bool anyOnset);

  int offSide_ = 0;     // the side of the mean the last reading beyond the gate lay on
  double last_ = kNaN;  // the hold's last reading, the first of a change that came before it
  std::array<double, kMaxDriftSamples> drift_{};
  unsigned driftSamples_ = 0;
  int driftSide_ = 0;
  double driftBase_ = 0.0;
  // The change judged last, then being refined: its readings, the curve
  // before it, the held duty's speed on that curve and the duty.
  Readings change_;
  FanCurve base_;
  double baseHeld_ = 0.0;
  double baseDuty_ = 0.0;
  unsigned refinementsLeft_ = 0;
};

}  // namespace FanDriver
