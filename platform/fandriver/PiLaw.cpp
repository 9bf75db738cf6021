#include "fandriver/PiLaw.h"

#include <algorithm>
#include <cmath>

namespace FanDriver {

namespace {

// How far a reading may stray from what was expected before the law takes
// it as the fan changing: kGateSigmas of the noise, at least kMinGate of
// maxRpm, and at least two tach counts at this speed (a count is 1/count of
// the speed, about 1.5 % at full speed, and noise alone flips it).
double gateOf(double noise, double maxRpm, double rpm) {
  return std::max({PiLaw::kGateSigmas * noise, PiLaw::kMinGate * maxRpm, PiLaw::kMinGateOfSpeed * rpm});
}

}  // namespace

U32 PiLaw::step(Gains const& g, double targetRpm, double measuredRpm, double maxRpm) {
  double const lo = std::clamp(g.minPwm, 0.0, kFullScale);
  double const hi = std::clamp(g.maxPwm, lo, kFullScale);
  if (!(maxRpm > 0.0)) return static_cast<U32>(hi);
  curve_.ratingIs(maxRpm, g.stallPwm);
  if (std::isnan(noise_)) noise_ = kInitialNoise;

  if (!std::isnan(previousRpm_)) {
    // The steady speed of the last duty is known for no duty at all (the
    // rotor coasts toward 0) and where the curve has been seen.
    // A poll that ended near its duty's steady speed (the landing of a
    // step) measures nothing on its own, but with the poll before it.
    bool const known = previousDuty_ <= 0.0 || (curve_.covers(previousDuty_) && !curveStale_);
    bool const measured =
        known && lag_.pollIs(previousRpm_, measuredRpm, curve_.steadyRpm(previousDuty_), maxRpm);
    // (A hold's polls move the rotor too little for either: the cheap test first.)
    if (!measured && std::abs(previousRpm_ - olderRpm_) > FanLag::kMinGap * maxRpm &&
        olderDuty_ > curve_.stall() && previousDuty_ > curve_.stall())
      lag_.pollsIs(olderRpm_, previousRpm_, measuredRpm,
                   curve_.steadyRpm(previousDuty_) - curve_.steadyRpm(olderDuty_), maxRpm);
  }
  fitted_ = false;
  if (refinementsLeft_ > 0) refineChange(measuredRpm, maxRpm);
  if (targetRpm != previousTarget_) {
    refinementsLeft_ = 0;
    crossings_ = 0;
    stuckPoints_ = 0;
    failedHolds_ = 0;
    huntSide_ = 0;
    if (holding_) holdPointIs();
    holding_ = false;
    integral_ = 0.0;
  }
  previousTarget_ = targetRpm;

  double duty = lo;
  if (!(targetRpm > 0.0)) {
    holding_ = false;
    estimate_ = measuredRpm;
    duty = lo;
  } else if (holding_ &&
             ((fitted_ && relanded(targetRpm, lo, hi)) || hold(g, targetRpm, measuredRpm, maxRpm, lo, hi))) {
    duty = holdDuty_;
  } else {
    levelSampleIs(targetRpm, measuredRpm, maxRpm, lo, hi);
    huntSampleIs(targetRpm, measuredRpm);
    duty = std::round(std::clamp(moving(g, targetRpm, measuredRpm, maxRpm), lo, hi));
    if (std::abs(estimate_ - targetRpm) <= kHoldBand * targetRpm) {
      // The fan has answered: from here on the duty the target needs, with
      // no push; what is left of the lag decays within the band.
      duty = std::round(std::clamp(curve_.dutyFor(targetRpm), lo, hi));
      holdIs(duty, estimate_);
    }
  }
  olderRpm_ = previousRpm_;
  olderDuty_ = previousDuty_;
  previousRpm_ = measuredRpm;
  previousDuty_ = duty;
  return static_cast<U32>(duty);
}

double PiLaw::moving(Gains const& g, double targetRpm, double measuredRpm, double maxRpm) {
  if (fitted_) {
    // The fit of a change of the fan has the speed now from every reading since.
  } else if (std::isnan(estimate_) || std::isnan(previousDuty_) || curve_.points() < 2) {
    estimate_ = measuredRpm;
  } else {
    double const steady = curve_.steadyRpm(previousDuty_);
    double const predicted = steady + lag_.factor(steady > estimate_) * (estimate_ - steady);
    double const innovation = measuredRpm - predicted;
    double const sigma = sigmaAt(targetRpm, maxRpm);
    // The noisier the readings against the band the law must land in, the
    // more the estimate leans on the model.
    double const band = kHoldBand * targetRpm;
    double const weight = std::clamp(kMovingWeight * band * band / std::max(sigma * sigma, 1e-9),
                                     kMinMovingWeight, kMovingWeight);
    estimate_ = std::abs(innovation) > gateOf(sigma, maxRpm, measuredRpm) ? measuredRpm
                                                                          : predicted + weight * innovation;
  }
  bool const rising = targetRpm > estimate_;
  auto const wantFor = [&](double a) {
    double const cap = rising ? kMaxPushUp : kMaxPush;
    return targetRpm + g.p * (targetRpm - estimate_) * std::min(a / (1.0 - a), cap);
  };
  double want = wantFor(lag_.factor(rising));
  // Until the lag that way is measured, the push assumes the fastest fan
  // the law is made for: a slower one then takes a poll more, where one
  // faster than rated would overshoot by the push it did not need (and,
  // pushed back as hard, hunt about the target). A step down large enough
  // to cut the duty altogether keeps it: the rotor then coasts, which
  // measures the lag down.
  if (!lag_.measured(rising) && (rising || want > 0.0))
    want = wantFor(std::min(lag_.factor(rising), rising ? kFastestUp : kFastestDown));
  return want > 0.0 ? curve_.dutyFor(want) : 0.0;
}

bool PiLaw::hold(Gains const& g, double targetRpm, double measuredRpm, double maxRpm, double lo, double hi) {
  double const innovation = measuredRpm - estimate_;
  double const sigma = sigmaAt(targetRpm, maxRpm);
  double const gate = gateOf(sigma, maxRpm, measuredRpm);
  int const side = std::abs(innovation) > gate ? (innovation > 0.0 ? 1 : -1) : 0;
  driftSampleIs(innovation, sigma);
  bool const twoOff = side != 0 && side == offSide_;
  bool const changed = twoOff || std::abs(innovation) > 2.0 * gate;
  // A slow fan shows a change over several polls, the first of them well
  // within the gate: two readings in a row drifting away from the mean
  // beyond the noise, whose fit along the lag puts the new steady speed
  // beyond the gate, are the change seen a poll or two sooner.
  // (The readings are made only for a drift: a hold's poll is the fast path.)
  if (!changed && skipSamples_ == 0 && driftSamples_ >= 2) {
    ChangeReadings drift;
    if (driftIs(gate, sigma, drift)) {
      fanChangedIs(drift);
      return false;
    }
  }
  if (side != 0) {
    // One reading off may be noise; two on the same side, or one far off,
    // are the fan changing under a steady duty (it lost gain, something
    // blocks it). The steady speed the last two readings imply for the held
    // duty is a point of its curve, once the lag that way is known.
    offSide_ = side;
    if (!changed) return true;
    bool const rising = side > 0;
    // A lag not yet measured is taken as the fastest plausible one: the
    // change it implies is then the smallest the readings allow, and a
    // second look finishes a rescale that fell short, where one too large
    // would hold the fan past its target.
    double const a = lag_.measured(rising)
                         ? lag_.factor(rising)
                         : std::min(lag_.factor(rising), rising ? kFastestUp : kFastestDown);
    // From the hold's mean y0 the rotor heads for the new steady speed S of
    // the held duty, and S is the fit of the readings off (changeFit). A
    // slow fan (a of kSlowChange or more) drifts off the band over several
    // polls, and the change may have come polls before the first reading
    // off: its whole drift when the drift watch has it, else the last
    // reading from the one before it, which tells S whenever the change
    // came (that start's noise counted as the reading's).
    ChangeReadings readings;
    if (!(a >= kSlowChange && driftIs(-1.0, sigma, readings))) {
      double const w = 1.0 / (sigma * sigma);
      bool const fromMean = !twoOff || a < kSlowChange;
      readings.start = fromMean ? estimate_ : previousRpm_;
      readings.count = 0;
      if (twoOff && fromMean) readings.polls[readings.count++] = {previousRpm_, 1.0, a, w};
      readings.polls[readings.count++] = {measuredRpm, 1.0, a, fromMean ? w : w / (1.0 + a * a)};
      readings.fit = changeFit(readings);
    }
    fanChangedIs(readings);
    return false;
  }
  offSide_ = 0;
  // The jitter's share, with what the count's rounding explains taken out.
  // Each reading counts at most kNoiseClip sigma (a reading of Gaussian
  // noise so clipped has kNoiseClipShare of its variance, made up for):
  // a fan that drifts within the gate would otherwise widen sigma, and with
  // it the gate, as fast as it drifts, and be caught late or never.
  double const clip = kNoiseClip * sigma;
  double const clipped = std::min(innovation * innovation, clip * clip) / kNoiseClipShare;
  double const share2 = std::max(clipped - roundingVariance(targetRpm), 0.0) / (targetRpm * targetRpm);
  noise_ = std::sqrt(std::max(noise_ * noise_ + kNoiseWeight * (share2 - noise_ * noise_), 0.0));
  if (skipSamples_ > 0) {
    --skipSamples_;
    return true;
  }
  holdSum_ += measuredRpm;
  ++holdSamples_;
  double const mean = holdSum_ / holdSamples_;
  estimate_ = mean;

  double const error = targetRpm - mean;
  double const slope = curve_.slopeAt(holdDuty_);
  double const counts = error / slope;
  double const resolvable = std::max(0.5, (curveStale_ ? kStaleSignificance : kSignificance) * sigma /
                                              std::sqrt(static_cast<double>(holdSamples_)) / slope);
  if (!(g.i > 0.0) || !(std::abs(counts) > resolvable) || !(std::abs(error) <= g.pband / 100.0 * maxRpm))
    return true;
  // A reading of a slow fan that starts a drift off the mean may be the
  // fan changing: the drift watch tells at the next poll, and a count's
  // correction now would restart its settling and blind it for polls. So
  // the integral waits that one poll; a drift that goes on is no reason to
  // wait longer (it may only be the noise, and the hold must still refine).
  bool const slowDrift =
      driftSamples_ == 1 && lag_.measured(driftSide_ > 0) && lag_.factor(driftSide_ > 0) >= kSlowChange;
  if (slowDrift) return true;
  // Whole counts toward the target, never past it: a hold only refines.
  double change = std::trunc(g.i * counts);
  if (change == 0.0) change = counts > 0.0 ? 1.0 : -1.0;
  double const limit = std::max(g.compensationLimit, 0.0);
  double const duty = std::clamp(holdDuty_ + change, lo, hi);  // never past the output limits
  double const integral = std::clamp(integral_ + (duty - holdDuty_), -limit, limit);
  change = integral - integral_;
  if (change == 0.0) return true;
  integral_ = integral;
  holdPointIs();
  holdDuty_ += change;
  holdSum_ = 0.0;
  holdSamples_ = 0;
  skipSamples_ = settlingSamples(change > 0.0);  // the rotor is on its way to the new duty's speed
  estimate_ = mean + change * slope;
  return true;
}

void PiLaw::fanChangedIs(ChangeReadings const& readings) {
  // What the hold saw before the change is where the curve was right
  // until now: kept, it lets the rescale below move a measured curve.
  holdPointIs();
  double const implied = readings.fit.ratio();
  if (!curve_.covers(holdDuty_) || !(curve_.steadyRpm(holdDuty_) > 0.0)) {
    // The curve was a guess at this duty (the rating, or a line through
    // one point), or has the fan stopped there (a duty held below the
    // stall by the output limits: no ratio to scale by): whether the guess
    // was wrong or the fan changed, what the reading implies is the newest
    // look at the curve here, and replaces the hold's own point.
    curve_.correctionIs(holdDuty_, implied);
  } else {
    // From here on the readings are fitted against the curve as it was.
    change_ = readings;
    changeBase_ = curve_;
    changeHeld_ = curve_.steadyRpm(holdDuty_);
    changeDuty_ = holdDuty_;
    curve_.changeIs(holdDuty_, implied);
    curveStale_ = true;
    refinementsLeft_ = kChangeRefinements;
  }
  // A fan changes now and then; holds that keep failing at one target are
  // the curve's duty being wrong there, beyond repair by a rescale: the
  // law starts again from the rating (the lag, measured on its own, stays).
  if (++failedHolds_ >= kMaxFailedHolds) {
    curve_.reset();
    failedHolds_ = 0;
  }
  holding_ = false;  // moving again, from the fit's speed now (or the reading)
  offSide_ = 0;
  estimate_ = refinementsLeft_ > 0 ? change_.fit.speed() : kNaN;
  fitted_ = refinementsLeft_ > 0;
  driftSamples_ = 0;
}

void PiLaw::driftSampleIs(double innovation, double sigma) {
  // The readings in a row that lie on one side of the hold's mean by more
  // than the noise allows, and the mean they left.
  // Not while the rotor still settles, nor before the mean means much.
  bool const settled = skipSamples_ == 0 && holdSamples_ >= kPointSamples;
  double const noise = kDriftSigmas * sigma;
  int const side = !settled ? 0 : innovation > noise ? 1 : innovation < -noise ? -1 : 0;
  if (side == 0 || side != driftSide_) driftSamples_ = 0;
  driftSide_ = side;
  if (side == 0) return;
  if (driftSamples_ == 0) driftBase_ = estimate_;
  if (driftSamples_ < kDriftSamples) drift_[driftSamples_] = estimate_ + innovation;
  ++driftSamples_;
}

bool PiLaw::driftIs(double gate, double sigma, ChangeReadings& drift) const {
  if (driftSamples_ < 2 || !lag_.measured(driftSide_ > 0)) return false;
  double const a = lag_.factor(driftSide_ > 0);
  if (a < kSlowChange) return false;
  unsigned const n = std::min(driftSamples_, kDriftSamples);
  // Drifting away, not back: the rotor on its way to a new steady speed
  // (readings beyond the gate say so on their own).
  if (gate >= 0.0 && !(std::abs(drift_[n - 1] - driftBase_) > std::abs(drift_[0] - driftBase_))) return false;
  drift.start = driftBase_;
  for (unsigned j = 0; j < n; ++j) drift.polls[j] = {drift_[j], 1.0, a, 1.0 / (sigma * sigma)};
  drift.count = n;
  // Whether the fan changed at all is told from the smallest change the
  // readings allow (the onset at the first of them): a later onset fits
  // the noise of a slow approach as a larger change.
  if (gate >= 0.0) {
    FanChange const least = changeFit(drift, false);
    if (!(std::abs(least.ratio() - driftBase_) > gate + kGateSigmas / std::sqrt(least.information())))
      return false;
  }
  drift.fit = changeFit(drift);
  return true;
}

FanChange PiLaw::changeFit(ChangeReadings const& r, bool anyOnset) {
  // The change came during the poll of reading k, a share f of that poll
  // before its end: the readings before it lie about the mean y0, the
  // rotor moves toward the new curve from there, over reading k's poll
  // with the lag a^f. The fit is the onset's whose readings leave the
  // least squared residuals (in their inverse variances) by more than
  // kOnsetEvidence: one reading alone fits any onset, and the noise of a
  // few would pick one at random, so the first tried (k = 0, the whole
  // poll: the change just after the hold's last reading, the smallest
  // change the readings allow) stands unless the readings belie it.
  static constexpr double kShares[] = {1.0, 0.75, 0.5, 0.25};
  FanChange best;
  double bestResiduals = INFINITY;
  for (unsigned k = 0; k < (anyOnset ? r.count : 1); ++k) {
    for (double share : kShares) {
      if (!anyOnset && share != 1.0) break;
      double const onsetLag = std::pow(r.polls[k].a, share);
      auto lagOf = [&](unsigned j) { return j == k ? onsetLag : r.polls[j].a; };
      FanChange fit;
      fit.startIs(r.start);
      // Before the onset the rotor stays at y0: no steady speed of its own, and a lag of 1.
      for (unsigned j = 0; j < r.count; ++j)
        fit.pollIs(j < k ? 0.0 : r.polls[j].steady, j < k ? 1.0 : lagOf(j), r.polls[j].y, r.polls[j].w);
      double residuals = 0.0, x = r.start;
      for (unsigned j = 0; j < r.count; ++j) {
        if (j >= k) x = fit.ratio() * r.polls[j].steady * (1.0 - lagOf(j)) + lagOf(j) * x;
        residuals += r.polls[j].w * (r.polls[j].y - x) * (r.polls[j].y - x);
      }
      if (residuals < bestResiduals - kOnsetEvidence) {
        bestResiduals = residuals;
        best = fit;
      }
    }
  }
  return best;
}

void PiLaw::refineChange(double measuredRpm, double maxRpm) {
  --refinementsLeft_;
  if (!curveStale_ || std::isnan(previousDuty_)) {
    refinementsLeft_ = 0;
    return;
  }
  // This poll's reading is another look at the changed fan: fitted with
  // every one since the change (changeFit), it rescales the curve again,
  // and the fit's speed now is the law's estimate. The fit's speeds are
  // the curve's before the change as a share of the held duty's.
  if (change_.count == kChangeReadings) {
    refinementsLeft_ = 0;
    return;
  }
  double const steady = changeBase_.steadyRpm(previousDuty_) / changeHeld_;
  bool const rising = change_.fit.ratio() * steady > change_.fit.speed();
  double const a = lag_.factor(rising);
  double const sigma = sigmaAt(change_.fit.speedAfter(steady, a), maxRpm);
  change_.polls[change_.count++] = {measuredRpm, steady, a, 1.0 / (sigma * sigma)};
  FanChange const refit = changeFit(change_);
  // A reading that no moment of the change explains, beyond the noise gate
  // of the refitted speed, is no refinement but the fan changing again:
  // the reading takes over, and the readings are done with. (The
  // prediction of the fit before it is no test: one reading fits every
  // moment, and the next tells which.)
  if (std::abs(measuredRpm - refit.speed()) > gateOf(sigma, maxRpm, measuredRpm)) {
    refinementsLeft_ = 0;
    return;
  }
  change_.fit = refit;
  curve_.changeIs(changeDuty_, change_.fit.ratio());
  estimate_ = change_.fit.speed();
  fitted_ = true;
}

bool PiLaw::relanded(double targetRpm, double lo, double hi) {
  // A hold just after a change of the fan rests on a fit of few readings;
  // each one more refines it, and when the duty the target needs moves by
  // a count the hold starts again there, at once: the hold's own mean
  // would take several polls to be as sure.
  double const duty = std::round(std::clamp(curve_.dutyFor(targetRpm), lo, hi));
  if (duty == holdDuty_) return false;
  holdIs(duty, change_.fit.speed());
  return true;
}

void PiLaw::levelSampleIs(double targetRpm, double measuredRpm, double maxRpm, double lo, double hi) {
  // A duty held at a limit is the law unable to follow, not the fan
  // answering it: a fan held back at full duty (an obstruction) says nothing
  // of the curve the law will need once it is free.
  // A fan faster than the target at full duty is not held back, though:
  // its curve is wrong there, and only a point at that duty repairs it.
  bool const heldBack = previousDuty_ >= hi && !(measuredRpm > targetRpm);
  if (std::isnan(previousDuty_) || heldBack || previousDuty_ <= lo) {
    levelSamples_ = 0;
    return;
  }
  level_[levelSamples_ % kCycleSamples] = {previousDuty_, measuredRpm};
  ++levelSamples_;
  if (levelSamples_ < kPointSamples) return;
  // The last kPointSamples readings: level, the fan has answered these duties.
  double dutyLo = 255.0, dutyHi = 0.0, rpmLo = INFINITY, rpmHi = 0.0, dutySum = 0.0, rpmSum = 0.0;
  for (unsigned n = 0; n < kPointSamples; ++n) {
    FanCurve::Point const& p = level_[(levelSamples_ - 1 - n) % kCycleSamples];
    dutyLo = std::min(dutyLo, p.duty);
    dutyHi = std::max(dutyHi, p.duty);
    rpmLo = std::min(rpmLo, p.rpm);
    rpmHi = std::max(rpmHi, p.rpm);
    dutySum += p.duty;
    rpmSum += p.rpm;
  }
  double const tolerance = std::max(kLevelSigmas * sigmaAt(measuredRpm, maxRpm), kLevelOfSpeed * measuredRpm);
  // Level is not steady on a slow fan: a rotor that still drifts by D a
  // poll has D a / (1 - a) to go. The drift over the readings, continued
  // along the lag, must stay within the tolerance too.
  double const first = level_[(levelSamples_ - kPointSamples) % kCycleSamples].rpm;
  double const drift = (measuredRpm - first) / (kPointSamples - 1);
  // Until the lag that way is measured, the slowest fan the law is made for.
  double const a = lag_.measured(drift > 0.0) ? lag_.factor(drift > 0.0) : FanLag::kMaxFactor;
  double const toGo = std::abs(drift) * a / (1.0 - a);
  if (dutyHi - dutyLo <= kLevelDutySpread && rpmHi - rpmLo <= tolerance && toGo <= tolerance) {
    // Level at one duty, off the target beyond the noise, twice in a row:
    // the law asks for the same duty poll after poll and the fan does not
    // answer it as the curve says (once may be a slow fan still creeping
    // toward its speed).
    double const level = rpmSum / kPointSamples;
    bool const off = dutyHi - dutyLo <= 1.0 &&
                     std::abs(level - targetRpm) >
                         std::max(kHoldBand * targetRpm, gateOf(sigmaAt(level, maxRpm), maxRpm, level));
    stuckPoints_ = off ? stuckPoints_ + 1 : 0;
    levelPointIs(dutySum / kPointSamples, level, kPointSamples, measuredRpm, maxRpm, stuckPoints_ >= 2);
    curveStale_ = false;
    levelSamples_ = 0;
    return;
  }
  // The speed level for kCycleSamples polls while the duty swings: the law
  // hunts around a point its curve has wrong, and the centre of the hunt is
  // that point (the rotor averages the duty it is given).
  if (levelSamples_ < kCycleSamples) return;
  rpmLo = INFINITY;
  rpmHi = dutySum = rpmSum = 0.0;
  for (FanCurve::Point const& p : level_) {
    rpmLo = std::min(rpmLo, p.rpm);
    rpmHi = std::max(rpmHi, p.rpm);
    dutySum += p.duty;
    rpmSum += p.rpm;
  }
  if (rpmHi - rpmLo > tolerance) return;
  levelPointIs(dutySum / kCycleSamples, rpmSum / kCycleSamples, kCycleSamples, measuredRpm, maxRpm, false);
  curveStale_ = false;
  levelSamples_ = 0;
}

void PiLaw::levelPointIs(double duty, double rpm, double weight, double measuredRpm, double maxRpm,
                         bool stuck) {
  // Level far from what the curve says at that duty: the fan has changed
  // since, or the curve guessed wrong there (a point beside older,
  // better-weighted ones would be taken for noise and the law would sit
  // off target for good). When the law is stuck there (level at the one
  // duty it keeps asking for, off the target) where the curve was
  // measured, the fan changed (a change the law did not see, or saw only
  // in part): the whole curve is scaled to the point first, as a changed
  // motor scales it, since a point of a few readings among heavier ones
  // keeps only a share of its offset from their line, and the law would
  // ask for a duty the line still gets wrong, poll after poll.
  double const gate = gateOf(sigmaAt(rpm, maxRpm), maxRpm, measuredRpm);
  if (std::abs(rpm - curve_.steadyRpm(duty)) > gate) {
    if (stuck && curve_.covers(duty)) curve_.changeIs(duty, rpm);
    curve_.correctionIs(duty, rpm, weight);
  } else {
    curve_.pointIs(duty, rpm, weight);
  }
}

double PiLaw::sigmaAt(double rpm, double maxRpm) const {
  // A tach's jitter is a share of the period it measures, so its noise in
  // rpm grows with the speed (its count's step even with the square); at
  // least a tenth of the share at full speed, at most kMaxNoise of maxRpm
  // (a fan that drifts must not widen its own gate).
  double const jitter = std::min(noise_ * std::max(rpm, 0.1 * maxRpm), kMaxNoise * maxRpm);
  return std::sqrt(jitter * jitter + roundingVariance(rpm));
}

double PiLaw::roundingVariance(double rpm) const {
  // A reading is rounded to a whole count, and a count is worth
  // rpm^2 / tachConstant there: a uniform error of that width.
  if (!(tachConstant_ > 0.0)) return 0.0;
  double const step = rpm * rpm / tachConstant_;
  return step * step / 12.0;
}

void PiLaw::huntSampleIs(double targetRpm, double measuredRpm) {
  double const off = measuredRpm - targetRpm;
  if (std::abs(off) <= kHoldBand * targetRpm) return;
  int const side = off > 0.0 ? 1 : -1;
  if (huntSide_ != 0 && side != huntSide_) ++crossings_;
  huntSide_ = side;
  if (crossings_ < kMaxCrossings) return;
  // Swinging across the target again and again without ever landing: what
  // the law believes of the fan's curve is wrong beyond repair by points.
  // It starts again from the rating (the lag, measured on its own, stays).
  curve_.reset();
  crossings_ = 0;
}

void PiLaw::holdPointIs() {
  if (holdSamples_ < kPointSamples) return;
  curve_.pointIs(holdDuty_, holdSum_ / holdSamples_, holdSamples_);
  curveStale_ = false;
}

void PiLaw::holdIs(double duty, double estimate) {
  holding_ = true;
  stuckPoints_ = 0;
  crossings_ = 0;
  huntSide_ = 0;
  offSide_ = 0;
  holdDuty_ = duty;
  holdSum_ = 0.0;
  holdSamples_ = 0;
  skipSamples_ = settlingSamples(curve_.steadyRpm(duty) > estimate);
  integral_ = 0.0;
  estimate_ = estimate;
}

unsigned PiLaw::settlingSamples(bool rising) const {
  // What is left of the lag after n polls is a^n of it: the samples whose
  // share is still above kSettledShare would bias the mean the way the
  // rotor is still going (on a slow fan, a correction past the target).
  double const a = lag_.factor(rising);
  if (!(a > kSettledShare)) return 1;
  return static_cast<unsigned>(std::clamp(std::ceil(std::log(kSettledShare) / std::log(a)), 1.0, 8.0));
}

void PiLaw::reset() {
  curve_.reset();
  lag_.reset();
  noise_ = kNaN;
  previousRpm_ = kNaN;
  previousDuty_ = kNaN;
  olderRpm_ = kNaN;
  olderDuty_ = kNaN;
  levelSamples_ = 0;
  previousTarget_ = kNaN;
  estimate_ = kNaN;
  holding_ = false;
  curveStale_ = false;
  crossings_ = 0;
  huntSide_ = 0;
  failedHolds_ = 0;
  holdSum_ = 0.0;
  holdSamples_ = 0;
  skipSamples_ = 0;
  integral_ = 0.0;
  refinementsLeft_ = 0;
  fitted_ = false;
  stuckPoints_ = 0;
  driftSamples_ = 0;
  driftSide_ = 0;
}

}  // namespace FanDriver
