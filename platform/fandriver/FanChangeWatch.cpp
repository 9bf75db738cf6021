#include "fandriver/FanChangeWatch.h"

#include <algorithm>
#include <cmath>

namespace FanDriver {

namespace {

// The lag a change is fitted with where the lag that way is unmeasured: the
// fastest plausible, so that the change implied is the smallest the
// readings allow (a second look finishes a rescale that fell short, where
// one too large holds the fan past its target).
double changeLag(FanLag const& lag, LawTuning const& t, bool rising) {
  double const a = lag.factor(rising);
  return lag.measured(rising) ? a : std::min(a, rising ? t.lag.fastestUp : t.lag.fastestDown);
}

}  // namespace

FanChangeWatch::Verdict FanChangeWatch::holdReadingIs(FanBeliefs const& b, LawTuning const& t, double y,
                                                      double baseline, bool settled, double maxRpm) {
  double const innovation = y - baseline;
  double const sigma = b.noise.sigmaAt(baseline, maxRpm);
  double const gate = b.noise.gateAt(baseline, maxRpm);
  int const side = std::abs(innovation) > gate ? (innovation > 0.0 ? 1 : -1) : 0;
  driftSampleIs(innovation, sigma, baseline, settled, t);
  double const previous = last_;
  last_ = y;
  bool const twoOff = side != 0 && side == offSide_;
  // One reading far off may be a change, or a glitch of the bus that no
  // change of strength could make: that one waits for the next.
  bool const far = std::abs(innovation) > 2.0 * gate;
  bool const beyondAnyChange = std::abs(innovation) > t.curve.maxChange * baseline + gate;
  bool const changed = twoOff || (far && !beyondAnyChange);
  // A slow fan shows a change over several polls, the first of them well
  // within the gate: two readings drifting away from the mean beyond the
  // noise, whose fit along the lag puts the new steady speed beyond the
  // gate, are the change seen a poll or two sooner. (The readings are made
  // only for a drift: a hold's poll is the fast path.)
  if (!changed && settled && driftSamples_ >= 2 && driftIs(b, t, gate, sigma, change_))
    return Verdict::changed;
  if (side == 0) {
    offSide_ = 0;
    return Verdict::steady;
  }
  offSide_ = side;
  if (!changed) return Verdict::offside;
  bool const rising = side > 0;
  double const a = changeLag(b.lag, t, rising);
  // From the hold's mean the rotor heads for the held duty's new steady
  // speed, and that is the fit of the readings off. A slow fan drifts off
  // the band over several polls, and the change may have come polls before
  // the first reading off: its whole drift when the drift watch has it,
  // else the last reading from the one before it, which tells the speed
  // whenever the change came (that start's noise counted as the reading's).
  // A quick fan's readings are fitted from the mean, the one before the
  // trigger too (the onsets tried tell whether the change came before it).
  if (a >= t.change.slowLag && driftIs(b, t, -1.0, sigma, change_)) return Verdict::changed;
  double const w = 1.0 / (sigma * sigma);
  bool const fromMean = !twoOff || a < t.change.slowLag;
  change_ = Readings();
  change_.start = fromMean ? baseline : previous;
  if (fromMean && !std::isnan(previous)) {
    // The reading before: off too (the change came before it), or within
    // the gate (the change is taken to have come after it).
    change_.polls[change_.count++] = {previous, 1.0, a, w};
    change_.onset = twoOff ? 0 : 1;
  }
  change_.polls[change_.count++] = {y, 1.0, a, fromMean ? w : w / (1.0 + a * a)};
  change_.fit = fitOf(change_, t, true);
  return Verdict::changed;
}

void FanChangeWatch::changeIs(FanBeliefs& b, LawTuning const& t, double heldDuty) {
  double const implied = change_.fit.ratio;
  refinementsLeft_ = 0;
  if (!b.curve.covers(heldDuty) || !(b.curve.steadyRpm(heldDuty) > 0.0)) {
    // The curve was a guess at this duty (the rating, or a line through
    // one point, or an extrapolation), or has the fan stopped there (a
    // duty held below the stall by the output limits: no ratio to scale
    // by): whether the guess was wrong or the fan changed, what the
    // readings imply is the newest look at the curve here.
    b.curve.correctionIs(heldDuty, implied);
  } else {
    base_ = b.curve;
    baseHeld_ = b.curve.steadyRpm(heldDuty);
    baseDuty_ = heldDuty;
    b.curve.changeIs(heldDuty, implied, t.curve.maxChange);
    b.curveStale = true;
    refinementsLeft_ = static_cast<unsigned>(t.change.refinements);
  }
  holdStartIs();
}

bool FanChangeWatch::refineWith(FanBeliefs& b, LawTuning const& t, double y, double duty, double maxRpm) {
  if (refinementsLeft_ == 0) return false;
  --refinementsLeft_;
  if (!b.curveStale || change_.count == kMaxReadings) {
    refinementsLeft_ = 0;
    return false;
  }
  // This poll's reading is another look at the changed fan: fitted with
  // every one since the change, it rescales the curve again, and the fit's
  // speed now is the law's estimate. The fit's speeds are the curve's
  // before the change as a share of the held duty's.
  double const steady = base_.steadyRpm(duty) / baseHeld_;
  bool const rising = change_.fit.ratio * steady > change_.fit.speed;
  double const a = b.lag.factor(rising);
  double const expected = change_.fit.speedAfter(steady, a);
  double const sigma = b.noise.sigmaAt(expected, maxRpm);
  change_.polls[change_.count++] = {y, steady, a, 1.0 / (sigma * sigma)};
  Fit const refit = fitOf(change_, t, true);
  // A reading that no moment of the change explains (the best onset leaves
  // more residuals than the gate allows each reading,
  // or the refitted speed misses it beyond the gate) is no refinement but
  // the fan changing again: the reading takes over. (The prediction of the
  // fit before it is no test: one reading fits every moment, and the next
  // tells which.)
  double const gateSigmas = t.noise.gateSigmas;
  if (refit.residuals > gateSigmas * gateSigmas * change_.count ||
      std::abs(y - refit.speed) > b.noise.gateAt(expected, maxRpm)) {
    refinementsLeft_ = 0;
    return false;
  }
  change_.fit = refit;
  b.curve.changeIs(baseDuty_, refit.ratio, t.curve.maxChange);
  return true;
}

bool FanChangeWatch::driftStarting(FanLag const& lag, LawTuning const& t) const {
  return driftSamples_ == 1 && lag.measured(driftSide_ > 0) && lag.factor(driftSide_ > 0) >= t.change.slowLag;
}

void FanChangeWatch::driftSampleIs(double innovation, double sigma, double baseline, bool settled,
                                   LawTuning const& t) {
  // The readings in a row that lie on one side of the hold's mean by more
  // than the noise allows, and the mean they left; not while the rotor
  // still settles, nor before the mean means much.
  double const noise = t.change.driftSigmas * sigma;
  int const side = !settled ? 0 : innovation > noise ? 1 : innovation < -noise ? -1 : 0;
  if (side == 0 || side != driftSide_) driftSamples_ = 0;
  driftSide_ = side;
  if (side == 0) return;
  if (driftSamples_ == 0) driftBase_ = baseline;
  if (driftSamples_ < kMaxDriftSamples) drift_[driftSamples_] = baseline + innovation;
  ++driftSamples_;
}

bool FanChangeWatch::driftIs(FanBeliefs const& b, LawTuning const& t, double gate, double sigma,
                             Readings& drift) const {
  bool const rising = driftSide_ > 0;
  if (driftSamples_ < 2 || !b.lag.measured(rising)) return false;
  double const a = b.lag.factor(rising);
  if (a < t.change.slowLag) return false;
  unsigned const n =
      std::min({driftSamples_, kMaxDriftSamples, static_cast<unsigned>(t.change.driftSamples)});
  // Drifting away, not back: the rotor on its way to a new steady speed
  // (readings beyond the gate say so on their own).
  if (gate >= 0.0 && !(std::abs(drift_[n - 1] - driftBase_) > std::abs(drift_[0] - driftBase_))) return false;
  Readings r;
  r.start = driftBase_;
  for (unsigned j = 0; j < n; ++j) r.polls[j] = {drift_[j], 1.0, a, 1.0 / (sigma * sigma)};
  r.count = n;
  // Whether the fan changed at all is told from the smallest change the
  // readings allow (the onset at the first of them): a later onset fits
  // the noise of a slow approach as a larger change.
  if (gate >= 0.0) {
    Fit const least = fitOf(r, t, false);
    if (!(std::abs(least.ratio - driftBase_) > gate + t.noise.gateSigmas / std::sqrt(least.information)))
      return false;
  }
  r.fit = fitOf(r, t, true);
  drift = r;
  return true;
}

FanChangeWatch::Fit FanChangeWatch::fitOf(Readings const& r, LawTuning const& t, bool anyOnset) {
  // The change came during the poll of reading k, a share f of that poll
  // before its end: the readings before it lie about the start, the rotor
  // moves toward the new curve from there, over reading k's poll with the
  // lag a^f. Each onset's least-squares fit is weighted by the likelihood
  // of its residuals: one reading alone fits any onset, and the next tells
  // which, so no single onset is picked on the noise of a few; the whole
  // poll of the onset reading (the change just after the reading before
  // it, the smallest change the readings allow) counts exp(onsetEvidence /
  // 2) times more.
  auto const steps = static_cast<unsigned>(t.change.onsetSteps);
  struct Candidate {
    FanChange fit;
    double residuals = 0.0;
    double prior = 1.0;
  };
  std::array<Candidate, std::size_t{kMaxReadings} * 16> candidates;
  unsigned count = 0;
  double least = INFINITY;
  for (unsigned n = 0; n < (anyOnset ? r.count : 1); ++n) {
    unsigned const k = n == 0 ? r.onset : n <= r.onset ? n - 1 : n;  // the onset reading first
    for (unsigned step = steps; step >= 1; --step) {
      if (!anyOnset && step != steps) break;
      double const onsetLag = std::pow(r.polls[k].a, static_cast<double>(step) / steps);
      auto lagOf = [&](unsigned j) { return j == k ? onsetLag : r.polls[j].a; };
      Candidate& c = candidates[count++];
      c.fit.startIs(r.start);
      // Before the onset the rotor stays at the start: no steady speed of its own, and a lag of 1.
      for (unsigned j = 0; j < r.count; ++j)
        c.fit.pollIs(j < k ? 0.0 : r.polls[j].steady, j < k ? 1.0 : lagOf(j), r.polls[j].y, r.polls[j].w);
      double x = r.start;
      for (unsigned j = 0; j < r.count; ++j) {
        if (j >= k) x = c.fit.ratio() * r.polls[j].steady * (1.0 - lagOf(j)) + lagOf(j) * x;
        c.residuals += r.polls[j].w * (r.polls[j].y - x) * (r.polls[j].y - x);
      }
      if (n == 0 && step == steps) c.prior = std::exp(0.5 * t.change.onsetEvidence);
      least = std::min(least, c.residuals);
    }
  }
  Fit fit;
  double weights = 0.0;
  for (unsigned j = 0; j < count; ++j) {
    Candidate const& c = candidates[j];
    double const w = c.prior * std::exp(-0.5 * (c.residuals - least));
    weights += w;
    fit.ratio += w * c.fit.ratio();
    fit.speed += w * c.fit.speed();
    fit.information += w * c.fit.information();
  }
  fit.ratio /= weights;
  fit.speed /= weights;
  fit.information /= weights;
  fit.residuals = least;
  return fit;
}
}  // namespace FanDriver
