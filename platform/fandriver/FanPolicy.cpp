#include "fandriver/FanPolicy.h"

#include <algorithm>
#include <cmath>

namespace FanDriver {

using Drive = FanEstimator::Drive;

double FanPolicy::integral() const {
  auto const* h = std::get_if<Holding>(&mode_);
  return h ? h->integral : 0.0;
}

double FanPolicy::held(FanEstimator& e, double duty) {
  e.driveIs(duty, Drive::hold);
  return duty_ = duty;
}

double FanPolicy::withoutReading(double targetRpm, FanEstimator& e, double lo, double hi) {
  if (holding()) return duty_;
  mode_ = Moving{};
  double const duty = targetRpm > 0.0 ? std::round(std::clamp(e.dutyFor(targetRpm), lo, hi)) : lo;
  e.driveIs(duty, Drive::pinned);
  return duty_ = duty;
}

double FanPolicy::decide(Gains const& g, double targetRpm, FanEstimator::Observation const& o,
                         FanEstimator& e, double maxRpm, double lo, double hi) {
  LawTuning const& t = lawTuning();
  if (targetRpm != target_) {
    // A new target: a move toward it (a hunt is around one target, and the
    // crossings of the last one are not this one's).
    target_ = targetRpm;
    failedHolds_ = 0;
    mode_ = Moving{};
  }
  if (!(targetRpm > 0.0)) {
    mode_ = Moving{};
    e.driveIs(lo, Drive::pinned);
    return duty_ = lo;
  }
  auto const targetDuty = [&] { return std::round(std::clamp(e.dutyFor(targetRpm), lo, hi)); };
  if (o.stopped) {
    mode_ = Stopped{};
    e.driveIs(targetDuty(), Drive::pinned);
    return duty_ = targetDuty();
  }
  if (stopped()) mode_ = Moving{};  // freed: moving from the reading it is freed at

  if (auto* h = std::get_if<Holding>(&mode_)) {
    if (o.changed) {
      // A fan changes now and then; holds that keep failing at one target
      // are the curve's duty being wrong there, beyond repair by a rescale.
      if (++failedHolds_ >= t.hold.maxFailedHolds) {
        e.curveForgotten();
        failedHolds_ = 0;
      }
      mode_ = Moving{};
    } else if (o.refined && targetDuty() != h->duty) {
      // A hold just after a change of the fan rests on a fit of few
      // readings; when the refined fit moves the target's duty by a count
      // the hold starts again there, at once: its own mean would take
      // several polls to be as sure.
      *h = Holding{targetDuty(), 0.0};
      return held(e, h->duty);
    } else {
      if (o.inMean) integralStep(g, targetRpm, e, maxRpm, lo, hi, *h);
      return held(e, h->duty);
    }
  }
  return moving(g, targetRpm, o, e, lo, hi);
}

double FanPolicy::moving(Gains const& g, double targetRpm, FanEstimator::Observation const& o,
                         FanEstimator& e, double lo, double hi) {
  LawTuning const& t = lawTuning();
  auto& m = std::get<Moving>(mode_);
  double const band = t.hold.band * targetRpm;
  // Swinging across the target again and again without ever landing: what
  // the law believes of the curve, and of the lag its pushes rest on, is
  // wrong beyond repair by points.
  if (std::abs(o.reading - targetRpm) > band) {
    int const side = o.reading > targetRpm ? 1 : -1;
    if (m.huntSide != 0 && side != m.huntSide) ++m.crossings;
    m.huntSide = side;
    if (m.crossings >= t.move.maxCrossings) {
      e.curveForgotten();
      e.lagForgotten();
      m.crossings = 0;
    }
  }
  double const x = o.speed;
  if (std::abs(x - targetRpm) <= band) {
    // The fan has answered: from here on the duty the target needs, with
    // no push; what is left of the lag decays within the band.
    mode_ = Holding{std::round(std::clamp(e.dutyFor(targetRpm), lo, hi)), 0.0};
    return held(e, std::get<Holding>(mode_).duty);
  }
  bool const rising = targetRpm > x;
  auto const wantFor = [&](double a) {
    double const cap = rising ? t.move.maxPushUp : t.move.maxPush;
    return targetRpm + g.p * (targetRpm - x) * std::min(a / (1.0 - a), cap);
  };
  double const a = e.lagFactor(rising);
  double want = wantFor(a);
  // Until the lag that way is measured, the push assumes the fastest fan
  // the law is made for. A step down large enough to cut the duty
  // altogether keeps it: the rotor then coasts, which measures the lag down.
  if (!e.lagMeasured(rising) && (rising || want > 0.0))
    want = wantFor(std::min(a, rising ? t.lag.fastestUp : t.lag.fastestDown));
  double const duty = std::round(std::clamp(want > 0.0 ? e.dutyFor(want) : 0.0, lo, hi));
  // At full duty a fan short of its target may be held back (an
  // obstruction), and at none it coasts: neither teaches the curve. A fan
  // faster than its target at full duty is held back by nothing.
  bool const pinned = duty <= lo || (duty >= hi && !(o.reading > targetRpm));
  e.driveIs(duty, pinned ? Drive::pinned : Drive::move);
  return duty_ = duty;
}

void FanPolicy::integralStep(Gains const& g, double targetRpm, FanEstimator const& e, double maxRpm,
                             double lo, double hi, Holding& h) const {
  LawTuning const& t = lawTuning();
  double const error = targetRpm - e.holdMean();
  double const slope = e.slopeAt(h.duty);
  double const counts = error / slope;
  // Half a count first, the cheap test; then the mean's standard error.
  if (!(g.i > 0.0) || !(std::abs(counts) > 0.5) || !(std::abs(error) <= g.pband / 100.0 * maxRpm)) return;
  auto const n = static_cast<double>(e.holdSamples());
  double const significance = e.curveStale() ? t.hold.staleSignificance : t.hold.significance;
  if (!(std::abs(counts) > significance * e.sigmaAt(targetRpm, maxRpm) / std::sqrt(n) / slope)) return;
  // A reading of a slow fan that starts a drift off the mean may be the
  // fan changing: the drift watch tells at the next poll, and a count's
  // correction now would restart the hold and blind the watch for polls.
  if (e.driftStarting()) return;
  // Whole counts toward the target, never past it: a hold only refines.
  double change = std::trunc(g.i * counts);
  if (change == 0.0) change = counts > 0.0 ? 1.0 : -1.0;
  double const limit = std::max(g.compensationLimit, 0.0);
  double const duty = std::clamp(h.duty + change, lo, hi);  // never past the output limits
  double const integral = std::clamp(h.integral + (duty - h.duty), -limit, limit);
  h.duty += integral - h.integral;
  h.integral = integral;
}

}  // namespace FanDriver
