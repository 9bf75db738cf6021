#include "fandriver/FanEstimator.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace FanDriver {

void FanEstimator::ratingIs(double maxRpm, double stallPwm) { b_.curve.ratingIs(maxRpm, stallPwm); }

FanEstimator::Observation FanEstimator::observe(double rpm, double interval, double maxRpm) {
  LawTuning const& t = lawTuning();
  maxRpm_ = maxRpm;
  Observation o;
  o.reading = rpm;
  double const period = t.lag.pollSeconds;
  bool const regular = std::abs(interval - period) <= t.lag.regularShare * period;
  bool const chained = regular && !std::isnan(chain_.rpm) && !std::isnan(duty_);

  if (!std::isnan(duty_) && rpm < t.stop.readingShareOfMax * maxRpm &&
      b_.curve.steadyRpm(duty_) > t.stop.driveShareOfMax * maxRpm) {
    // A rotor standing against a drive that would turn it: a fault of the
    // moment. What the hold saw before it stays true; nothing is learned
    // from it, and the poll it is freed in is no lag's measurement.
    runPointIs();
    run_ = Run();
    watch_.holdStartIs();
    watch_.refinementEnd();
    level_ = Level();
    chain_ = Chain();
    estimate_ = rpm;
    o.stopped = o.fresh = true;
    o.speed = rpm;
    return o;
  }
  o.fresh = !chained;
  if (chained) lagPollIs(rpm, maxRpm);
  if (watch_.refining()) {
    if (!chained) {
      watch_.refinementEnd();
    } else if (watch_.refineWith(b_, t, rpm, duty_, maxRpm)) {
      o.refined = true;
    }
  }
  bool const holding = drive_ == Drive::hold && run_.active && run_.duty == duty_;
  if (holding) holdReadingIs(rpm, chained, maxRpm, o);
  if (drive_ == Drive::move && chained) {
    levelReadingIs(rpm, maxRpm);
    creepReadingIs(rpm, maxRpm);
  } else if (level_.count > 0 || creep_.count > 0) {
    // A move's readings in a row are broken by anything else.
    level_.count = 0;
    creep_ = Creep();
  }

  if (o.changed) {
    estimate_ = watch_.refining() ? watch_.speed() : rpm;
  } else if (o.refined) {
    estimate_ = watch_.speed();
  } else if (holding && run_.samples > 0) {
    estimate_ = holdMean();
  } else if (!chained || b_.curve.points() < 2 || std::isnan(estimate_)) {
    estimate_ = rpm;
  } else {
    estimate_ = blended(rpm, maxRpm);
  }
  chain_.olderRpm = chained ? chain_.rpm : kNaN;
  chain_.olderDuty = duty_;
  chain_.rpm = rpm;
  o.speed = estimate_;
  return o;
}

void FanEstimator::lagPollIs(double rpm, double maxRpm) {
  // The cheap test first: a poll measures the lag only from far off its
  // steady speed (minGapOfMax), and then moves the rotor by a share
  // 1 - maxFactor of that at least; two polls, only when the first moved it
  // that far. A hold's polls do neither.
  double const minGap = lawTuning().lag.minGapOfMax * maxRpm;
  if (std::abs(rpm - chain_.rpm) < (1.0 - lawTuning().lag.maxFactor) * minGap &&
      !(std::abs(chain_.rpm - chain_.olderRpm) > minGap))
    return;
  // The steady speed of the last duty is known for no duty at all (the
  // rotor coasts toward 0) and where the curve has been seen on this fan.
  // A poll that ended near its duty's steady speed (the landing of a step)
  // measures nothing on its own, but with the poll before it.
  bool const known = duty_ <= 0.0 || (b_.curve.covers(duty_) && !b_.curveStale);
  if (known && b_.lag.pollIs(chain_.rpm, rpm, b_.curve.steadyRpm(duty_), maxRpm)) return;
  // Two polls need only the shift of the steady speed between their
  // duties, from the curve's slope, and both must drive the rotor the same
  // way: up and down are two lags.
  double const stall = b_.curve.stall();
  double const first = chain_.rpm - chain_.olderRpm;
  if (!std::isnan(chain_.olderRpm) && std::abs(first) > minGap && chain_.olderDuty > stall && duty_ > stall &&
      (b_.curve.steadyRpm(duty_) - chain_.rpm) * first > 0.0)
    b_.lag.pollsIs(chain_.olderRpm, chain_.rpm, rpm,
                   b_.curve.steadyRpm(duty_) - b_.curve.steadyRpm(chain_.olderDuty), maxRpm);
}

void FanEstimator::holdReadingIs(double rpm, bool chained, double maxRpm, Observation& o) {
  LawTuning const& t = lawTuning();
  double const baseline = run_.samples > 0 ? holdMean() : run_.baseline;
  bool const settled = run_.skip == 0 && run_.samples >= t.hold.pointSamples;
  // Across a gap the watch's readings start again, and a reading far off
  // waits for a regular one: the fit's lag is one poll's.
  if (!chained) watch_.holdStartIs();
  auto verdict = watch_.holdReadingIs(b_, t, rpm, baseline, settled && chained, maxRpm);
  if (!chained && verdict == FanChangeWatch::Verdict::changed) verdict = FanChangeWatch::Verdict::offside;
  switch (verdict) {
    case FanChangeWatch::Verdict::changed:
      // What the hold saw before the change is where the curve was right
      // until now: kept, it lets the rescale move a measured curve.
      runPointIs();
      watch_.changeIs(b_, t, run_.duty);
      o.changed = true;
      return;
    case FanChangeWatch::Verdict::offside: o.offside = true; return;
    case FanChangeWatch::Verdict::steady: break;
  }
  if (run_.skip > 0) {
    --run_.skip;
    return;
  }
  if (run_.samples > 0) {
    // The scatter about a mean of n readings is (1 + 1/n) of the noise's.
    double const n = run_.samples;
    b_.noise.readingIs((rpm - baseline) * std::sqrt(n / (n + 1.0)), baseline, maxRpm);
  }
  run_.sum += rpm;
  ++run_.samples;
  o.inMean = true;
}

void FanEstimator::levelReadingIs(double rpm, double maxRpm) {
  LawTuning const& t = lawTuning();
  auto const points = static_cast<unsigned>(t.move.levelSamples);
  auto const cycle = static_cast<unsigned>(t.move.cycleSamples);
  level_.points[level_.count % cycle] = {duty_, rpm};
  ++level_.count;
  if (level_.count < points) return;
  // The last readings: level, the fan has answered these duties.
  LevelSpan const last = spanOf(points);
  double const tolerance =
      std::max(t.move.levelSigmas * b_.noise.sigmaAt(rpm, maxRpm), t.move.levelOfSpeed * rpm);
  // Level is not steady on a slow fan: a rotor that still drifts by D a
  // poll has D a / (1 - a) to go, and that must stay within the tolerance
  // too (until the lag that way is measured, the slowest fan's).
  double const drift = last.trend;
  double const a = b_.lag.measured(drift > 0.0) ? b_.lag.factor(drift > 0.0) : t.lag.maxFactor;
  double const toGo = std::abs(drift) * a / (1.0 - a);
  if (last.dutySpread() <= t.move.levelDutySpread && last.rpmSpread() <= tolerance && toGo <= tolerance) {
    // Level at one duty off the curve, twice in a row: the law asks for
    // that duty poll after poll and the fan does not do what the curve says
    // there (once may be a slow fan still creeping toward its speed).
    bool const off = last.dutySpread() <= 1.0 &&
                     std::abs(last.rpm - b_.curve.steadyRpm(last.duty)) > b_.noise.gateAt(last.rpm, maxRpm);
    level_.stuck = off ? level_.stuck + 1 : 0;
    levelPointIs(last.duty, last.rpm, points, maxRpm, level_.stuck >= 2);
    level_.count = 0;
    return;
  }
  if (level_.count < cycle) return;
  LevelSpan const all = spanOf(cycle);
  // Readings at about one duty, too noisy to be level by the test above,
  // that do not head for the speed the curve gives the duty even as fast
  // as the slowest fan would (a share 1 - lag.maxFactor of the way a poll,
  // less twice the trend's standard error sigma sqrt(12 / (n (n^2 - 1))))
  // lie about a speed the curve has wrong: their mean is a point.
  double const n = cycle;
  double const off = all.rpm - b_.curve.steadyRpm(all.duty);
  double const approach = off > 0.0 ? -all.trend : all.trend;
  double const trendError = b_.noise.sigmaAt(rpm, maxRpm) * std::sqrt(12.0 / (n * (n * n - 1.0)));
  bool const stays = all.dutySpread() <= t.move.levelDutySpread &&
                     std::abs(off) > b_.noise.gateAt(rpm, maxRpm) &&
                     approach < (1.0 - t.lag.maxFactor) * std::abs(off) - 2.0 * trendError;
  // The speed level for cycleSamples polls while the duty swings: the law
  // hunts around a point its curve has wrong, and the centre of the hunt is
  // that point (the rotor averages the duty it is given).
  if (!stays && all.rpmSpread() > tolerance) return;
  levelPointIs(all.duty, all.rpm, cycle, maxRpm, false);
  level_.count = 0;
}

FanEstimator::LevelSpan FanEstimator::spanOf(unsigned n) const {
  auto const cycle = static_cast<unsigned>(lawTuning().move.cycleSamples);
  LevelSpan s;
  double const mid = (n - 1.0) / 2.0;
  for (unsigned k = 0; k < n; ++k) {
    FanCurve::Point const& p = level_.points[(level_.count - n + k) % cycle];
    s.dutyLo = std::min(s.dutyLo, p.duty);
    s.dutyHi = std::max(s.dutyHi, p.duty);
    s.rpmLo = std::min(s.rpmLo, p.rpm);
    s.rpmHi = std::max(s.rpmHi, p.rpm);
    s.duty += p.duty / n;
    s.rpm += p.rpm / n;
    s.trend += (k - mid) * p.rpm;
  }
  s.trend /= n * (n * n - 1.0) / 12.0;
  return s;
}

namespace {

// Readings of one duty, from the one it was given at: each poll is
//   y' = S (1 - a) + a y,
// a line through the pairs of readings in a row whose slope is a and whose
// fixed point is S. The error of S from n pairs is
//   sigma sqrt((1 + a^2) (1 / n + (mean x - S)^2 / Sxx)) / (1 - a),
// x the first reading of each pair and Sxx their sum of squares about
// their mean (the line's error at S, a reading's noise entering both x and
// y'): large where the rotor is still far from S against the spread it
// has covered. NaN where the readings do not spread.
struct LineFit {
  double a, steady, uncertainty;
};
LineFit lineFit(double start, double const* readings, unsigned count, double sigma) {
  double sx = start, sy = 0.0;
  for (unsigned j = 0; j < count; ++j) {
    sy += readings[j];
    if (j + 1 < count) sx += readings[j];
  }
  double const n = count;
  double const mx = sx / n, my = sy / n;
  double sxx = 0.0, sxy = 0.0;
  for (unsigned j = 0; j < count; ++j) {
    double const x = (j == 0 ? start : readings[j - 1]) - mx;
    sxx += x * x;
    sxy += x * (readings[j] - my);
  }
  double constexpr nan = std::numeric_limits<double>::quiet_NaN();
  if (!(sxx > 0.0)) return {nan, nan, nan};
  double const a = sxy / sxx;
  double const steady = (my - a * mx) / (1.0 - a);
  double const far = mx - steady;
  return {a, steady, sigma * std::sqrt((1.0 + a * a) * (1.0 / n + far * far / sxx)) / (1.0 - a)};
}

}  // namespace

void FanEstimator::creepReadingIs(double rpm, double maxRpm) {
  if (creep_.duty != duty_) {
    creep_ = Creep();
    creep_.duty = duty_;
    creep_.start = chain_.rpm;
  }
  if (creep_.count < kMaxDriftSamples) creep_.readings[creep_.count++] = rpm;
  if (creep_.count < 2) return;
  bool const rising = rpm > creep_.start;
  double const believed = b_.curve.steadyRpm(duty_);
  // Under one duty the rotor heads for that duty's steady speed and never
  // past it: a rotor taken one way by the duty, by more than twice the gate
  // since it was given and by the last two polls alike, to beyond the gate
  // of the speed the curve gives the duty, has its steady speed further on
  // than the last reading. The curve is wrong there, by that much at least.
  double const before = creep_.count > 2 ? creep_.readings[creep_.count - 3] : creep_.start;
  double const middle = creep_.readings[creep_.count - 2];
  double const gate = b_.noise.gateAt(rpm, maxRpm);
  if ((middle - before) * (rpm - middle) > 0.0 && (rpm - middle) * (rpm - creep_.start) > 0.0 &&
      std::abs(rpm - creep_.start) > 2.0 * gate && (believed - rpm) * (rpm - middle) < 0.0 &&
      std::abs(believed - rpm) > gate) {
    b_.curve.correctionIs(duty_, rpm, creep_.count);
    creep_ = Creep();
    return;
  }
  // Fitted along the lag that way from where the duty began, the readings
  // say what the duty's steady speed is, before the rotor gets there.
  double const sigma = b_.noise.sigmaAt(rpm, maxRpm);
  double steady = kNaN;
  double uncertainty = kNaN;  // of steady, one standard error
  if (b_.lag.measured(rising)) {
    FanChange fit;
    fit.startIs(creep_.start);
    for (unsigned j = 0; j < creep_.count; ++j)
      fit.pollIs(1.0, b_.lag.factor(rising), creep_.readings[j], 1.0 / (sigma * sigma));
    steady = fit.ratio();
    uncertainty = 1.0 / std::sqrt(fit.information());
  } else if (creep_.count >= 3) {
    // The lag that way unmeasured: the readings fit it too.
    LineFit const fit = lineFit(creep_.start, creep_.readings.data(), creep_.count, sigma);
    // A rotor still creeping the way it started, at a lag of a fan.
    if (!(fit.a > 0.0 && fit.a <= lawTuning().lag.maxFactor &&
          (fit.steady - rpm) * (rpm - creep_.start) > 0.0))
      return;
    steady = fit.steady;
    uncertainty = fit.uncertainty;
  } else {
    return;
  }
  if (!(std::abs(steady - believed) >
        b_.noise.gateAt(steady, maxRpm) + lawTuning().noise.gateSigmas * uncertainty))
    return;
  b_.curve.correctionIs(duty_, steady, creep_.count);
  creep_ = Creep();
}

void FanEstimator::levelPointIs(double duty, double rpm, double weight, double maxRpm, bool stuck) {
  // Level far from what the curve says at that duty: the fan has changed
  // since, or the curve guessed wrong there (a point beside older,
  // better-weighted ones would be taken for noise and the law would sit
  // off target for good). When the law is stuck there where the curve was
  // measured, the fan changed (a change the holds did not see, or saw only
  // in part): the whole curve is scaled to the point first, as a changed
  // motor scales it, since a point of a few readings among heavier ones
  // keeps only a share of its offset from their line. Far is beyond the
  // noise of a mean of `weight` readings, and half a count (readings of
  // one count are that count, whatever the speed within it): a rotor level
  // off its target where the curve put it stays there until the curve
  // learns better.
  double const count = b_.noise.tachConstant() > 0.0 ? rpm * rpm / b_.noise.tachConstant() : 0.0;
  double const far =
      lawTuning().noise.gateSigmas * b_.noise.sigmaAt(rpm, maxRpm) / std::sqrt(weight) + 0.5 * count;
  if (std::abs(rpm - b_.curve.steadyRpm(duty)) > far) {
    LawTuning const& t = lawTuning();
    if (stuck && b_.curve.covers(duty)) b_.curve.changeIs(duty, rpm, t.curve.maxChange);
    b_.curve.correctionIs(duty, rpm, weight);
  } else {
    b_.curve.pointIs(duty, rpm, weight);
  }
  b_.curveStale = false;
}

double FanEstimator::blended(double rpm, double maxRpm) const {
  LawTuning const& t = lawTuning();
  double const steady = b_.curve.steadyRpm(duty_);
  double const predicted = steady + b_.lag.factor(steady > estimate_) * (estimate_ - steady);
  double const innovation = rpm - predicted;
  // The noisier the readings against the band the law must land in, the
  // more the estimate leans on the model.
  double const sigma = b_.noise.sigmaAt(rpm, maxRpm);
  double const band = t.hold.band * rpm;
  double const weight = std::clamp(t.move.movingWeight * band * band / std::max(sigma * sigma, 1e-9),
                                   t.move.minMovingWeight, t.move.movingWeight);
  return std::abs(innovation) > b_.noise.gateAt(rpm, maxRpm) ? rpm : predicted + weight * innovation;
}

void FanEstimator::chainBroken() { chain_ = Chain(); }

void FanEstimator::driveIs(double duty, Drive drive) {
  if (drive == Drive::hold) {
    if (!run_.active || run_.duty != duty) {
      // A new held duty: the rotor heads for its speed, from the speed now
      // (or, when the hold's own duty moved by a count, from its mean
      // moved by what the curve gives that count).
      double baseline = estimate_;
      bool rising = b_.curve.steadyRpm(duty) > estimate_;
      if (run_.active && run_.samples > 0) {
        baseline = holdMean() + b_.curve.steadyRpm(duty) - b_.curve.steadyRpm(run_.duty);
        rising = duty > run_.duty;
      }
      runPointIs();
      run_ = Run();
      run_.active = true;
      run_.duty = duty;
      run_.baseline = baseline;
      run_.skip = settlingSamples(rising);
      watch_.holdStartIs();
      level_.stuck = 0;
    }
  } else if (run_.active) {
    runPointIs();
    run_ = Run();
  }
  // A move's level readings start again after a hold, and at a limit.
  if (drive == Drive::pinned || (drive == Drive::move && drive_ == Drive::hold)) level_.count = 0;
  duty_ = duty;
  drive_ = drive;
}

void FanEstimator::runPointIs() {
  if (run_.samples >= lawTuning().hold.pointSamples) {
    double const mean = holdMean();
    // A hold that finds the curve wrong where a change of strength last
    // rescaled it: the change was misjudged by the same ratio everywhere,
    // so the rescaled points follow the hold.
    if (b_.curve.rescaled() &&
        std::abs(mean - b_.curve.steadyRpm(run_.duty)) > b_.noise.gateAt(mean, maxRpm_))
      b_.curve.rescaledIs(run_.duty, mean, lawTuning().curve.maxChange);
    b_.curve.pointIs(run_.duty, mean, run_.samples);
    b_.curveStale = false;
  }
  run_.sum = 0.0;
  run_.samples = 0;
}

unsigned FanEstimator::settlingSamples(bool rising) const {
  // What is left of the lag after n polls is a^n of it: the readings whose
  // share is still above settledShare would bias the mean the way the
  // rotor is still going (on a slow fan, a correction past the target).
  LawTuning const& t = lawTuning();
  double const a = b_.lag.factor(rising);
  if (!(a > t.hold.settledShare)) return 1;
  return static_cast<unsigned>(
      std::clamp(std::ceil(std::log(t.hold.settledShare) / std::log(a)), 1.0, t.hold.maxSettlingSamples));
}

void FanEstimator::curveForgotten() {
  b_.curve.reset();
  b_.curveStale = false;
  watch_.refinementEnd();
}

void FanEstimator::reset() {
  b_.curve.reset();
  b_.lag.reset();
  b_.noise.reset();
  b_.curveStale = false;
  watch_.reset();
  chain_ = Chain();
  run_ = Run();
  level_ = Level();
  creep_ = Creep();
  duty_ = estimate_ = kNaN;
  drive_ = Drive::move;
}

}  // namespace FanDriver
