#include "fandriver/FanCurve.h"

#include <algorithm>
#include <cmath>

namespace FanDriver {

void FanCurve::ratingIs(double maxRpm, double stallPwm) {
  // Values equal to the stored ones keep the learned points; a new rating drops them, since
  // plausible() judged them by the old slope.
  if (maxRpm == maxRpm_ && stallPwm == stallPwm_) return;
  maxRpm_ = maxRpm;
  stallPwm_ = std::clamp(stallPwm, 0.0, kFullScale - 1.0);
  ratedSlope_ = maxRpm_ > 0.0 ? maxRpm_ / (kFullScale - stallPwm_) : 0.0;
  reset();
}

void FanCurve::reset() {
  count_ = 0;
  learnedSlope_ = 0.0;
  derivedIs();
}

void FanCurve::derivedIs() {
  lineSlope_ = 0.0;
  std::copy(points_.begin(), points_.begin() + count_, knots_.begin());
  if (count_ >= 2) {
    // The weighted least-squares line through the points, each reading
    // counting once (a point at most t_->maxWeight).
    double sw = 0.0, sd = 0.0, sr = 0.0;
    for (std::size_t n = 0; n < count_; ++n) {
      double const w = std::min(points_[n].weight, t_->maxWeight);
      sw += w;
      sd += w * points_[n].duty;
      sr += w * points_[n].rpm;
    }
    double const meanDuty = sd / sw, meanRpm = sr / sw;
    double sdd = 0.0, sdr = 0.0;
    for (std::size_t n = 0; n < count_; ++n) {
      double const w = std::min(points_[n].weight, t_->maxWeight);
      sdd += w * (points_[n].duty - meanDuty) * (points_[n].duty - meanDuty);
      sdr += w * (points_[n].duty - meanDuty) * (points_[n].rpm - meanRpm);
    }
    double const slope = sdd > 0.0 ? sdr / sdd : 0.0;
    bool const spread = sdd / sw >= t_->minLineSpread * t_->minLineSpread;
    if (spread && plausible(slope)) {
      for (std::size_t n = 0; n < count_; ++n) {
        double const line = meanRpm + slope * (points_[n].duty - meanDuty);
        // The line itself is known only so well at this duty (its
        // variance, in readings: 1 / sum w + (d - mean)^2 / sum w (d - mean)^2);
        // where it is extrapolated far from the points that fix it, the
        // point is trusted the more.
        double const lineVariance =
            1.0 / sw + (points_[n].duty - meanDuty) * (points_[n].duty - meanDuty) / sdd;
        double const bendVariance = 1.0 / t_->shrinkWeight + lineVariance;
        double const keep = bendVariance / (bendVariance + 1.0 / std::min(points_[n].weight, t_->maxWeight));
        knots_[n].rpm = line + keep * (points_[n].rpm - line);
      }
      bool rising = true;
      for (std::size_t n = 0; n + 1 < count_; ++n) rising = rising && knotSlope(n) > 0.0;
      if (rising)
        lineSlope_ = slope;
      else
        std::copy(points_.begin(), points_.begin() + count_, knots_.begin());
    }
  }
  double raw = stallPwm_;
  if (count_ == 1) raw = points_[0].duty - points_[0].rpm / singleSlope();
  if (count_ >= 2) raw = knots_[0].duty - knots_[0].rpm / endSlope(0);
  stall_ = std::clamp(raw, 0.0, t_->maxStallShare * kFullScale);
}

double FanCurve::knotSlope(std::size_t n) const {
  return (knots_[n + 1].rpm - knots_[n].rpm) / (knots_[n + 1].duty - knots_[n].duty);
}

double FanCurve::endSlope(std::size_t segment) const {
  return lineSlope_ > 0.0 ? lineSlope_ : knotSlope(segment);
}

bool FanCurve::plausible(double slope) const {
  double const rated = ratedSlope();
  if (!(rated > 0.0)) return slope > 0.0;
  return slope >= t_->minSlopeRatio * rated && slope <= t_->maxSlopeRatio * rated;
}

double FanCurve::singleSlope() const {
  if (learnedSlope_ > 0.0) return learnedSlope_;
  double const rated = ratedSlope();
  return rated > 0.0 ? rated : 1.0;  // no rating: a steep curve, which asks for much duty
}

double FanCurve::segmentSlope(std::size_t n) const {
  return (points_[n + 1].rpm - points_[n].rpm) / (points_[n + 1].duty - points_[n].duty);
}

// Needs at least two knots. With knots at 60, 100 and 140, duty 100 gives segment 1, and so does
// 200, past the end.
std::size_t FanCurve::segmentForDuty(double duty) const {
  std::size_t n = 0;
  while (n + 2 < count_ && knots_[n + 1].duty <= duty) ++n;
  return n;
}

std::size_t FanCurve::segmentForRpm(double rpm) const {
  std::size_t n = 0;
  while (n + 2 < count_ && knots_[n + 1].rpm <= rpm) ++n;
  return n;
}

void FanCurve::erase(std::size_t n) {
  std::copy(points_.begin() + n + 1, points_.begin() + count_, points_.begin() + n);
  --count_;
}

void FanCurve::pointIs(double duty, double rpm, double weight) {
  if (!std::isfinite(duty) || !std::isfinite(rpm) || !(rpm > 0.0) || duty < 0.0 || duty > kFullScale) return;
  weight = std::max(weight, 1.0);
  auto nearest = [&] {
    std::size_t best = 0;
    for (std::size_t n = 1; n < count_; ++n)
      if (std::abs(points_[n].duty - duty) < std::abs(points_[best].duty - duty)) best = n;
    return best;
  };
  if (count_ > 0) {
    std::size_t const n = nearest();
    Point const kept = points_[n];
    // A point near a better-measured one (more readings behind it) adds
    // nothing but its noise.
    if (std::abs(kept.duty - duty) > 0.5 && std::abs(kept.duty - duty) < t_->minSeparation &&
        kept.weight > weight)
      return;
    if (std::abs(kept.duty - duty) <= 0.5) {
      double const w = std::min(kept.weight, t_->maxWeight);
      rpm = (w * kept.rpm + weight * rpm) / (w + weight);
      duty = (w * kept.duty + weight * duty) / (w + weight);
      weight += w;
    }
    if (std::abs(kept.duty - duty) < t_->minSeparation || count_ == kMaxPoints) erase(n);
  }
  std::size_t at = 0;
  while (at < count_ && points_[at].duty < duty) ++at;
  std::copy_backward(points_.begin() + at, points_.begin() + count_, points_.begin() + count_ + 1);
  points_[at] = {duty, rpm, weight, false};
  ++count_;
  // The newest observation stands; older neighbours that disagree with it go.
  while (at > 0 && !plausible(segmentSlope(at - 1))) {
    erase(at - 1);
    --at;
  }
  while (at + 1 < count_ && !plausible(segmentSlope(at))) erase(at + 1);
  if (count_ >= 2) learnedSlope_ = segmentSlope(at > 0 ? at - 1 : at);
  derivedIs();
}

void FanCurve::changeIs(double duty, double rpm, double maxChange) {
  if (!std::isfinite(rpm) || !(rpm > 0.0) || !(steadyRpm(duty) > 0.0)) return;
  // A rescaled point is a guess until the fan is seen there again: it
  // counts for few readings, so that a hold elsewhere corrects it (and
  // a change the readings only seemed to show is undone where it misled).
  bool capped = false;
  for (std::size_t n = 0; n < count_; ++n) {
    capped = capped || points_[n].weight > t_->rescaledWeight;
    points_[n].weight = std::min(points_[n].weight, t_->rescaledWeight);
  }
  if (capped) derivedIs();
  double const before = steadyRpm(duty);
  if (!(before > 0.0)) return;
  // A motor changes its strength by so much at once, not by any amount: a
  // larger apparent change is mostly the noise of a one-poll estimate.
  double const ratio = std::clamp(rpm / before, 1.0 - maxChange, 1.0 + maxChange);
  double const slope = slopeAt(duty) * ratio;
  if (!plausible(slope)) return;
  for (std::size_t n = 0; n < count_; ++n) {
    points_[n].rpm *= ratio;
    points_[n].rescaled = true;
  }
  if (learnedSlope_ > 0.0) learnedSlope_ *= ratio;
  derivedIs();
}

bool FanCurve::rescaled() const {
  for (std::size_t n = 0; n < count_; ++n)
    if (points_[n].rescaled) return true;
  return false;
}

void FanCurve::rescaledIs(double duty, double rpm, double maxChange) {
  double const before = steadyRpm(duty);
  if (!std::isfinite(rpm) || !(rpm > 0.0) || !(before > 0.0)) return;
  double const ratio = std::clamp(rpm / before, 1.0 - maxChange, 1.0 + maxChange);
  for (std::size_t n = 0; n < count_; ++n)
    if (points_[n].rescaled) points_[n].rpm *= ratio;
  derivedIs();
}

void FanCurve::correctionIs(double duty, double rpm, double weight) {
  if (!std::isfinite(duty) || !std::isfinite(rpm) || !(rpm > 0.0)) return;
  for (std::size_t n = 0; n < count_;)
    if (std::abs(points_[n].duty - duty) < t_->minSeparation)
      erase(n);
    else
      ++n;
  pointIs(duty, rpm, weight);
  derivedIs();  // pointIs may refuse the point, after the erasures
}

double FanCurve::steadyRpm(double duty) const {
  double const s = stall();
  if (!(duty > s)) return 0.0;
  if (count_ == 0) return ratedSlope() * (duty - s);
  Point const& first = knots_[0];
  // With stall 20 and a first knot at duty 80 and 1800 rpm, duty 50 gives 1800 * 30 / 60 = 900.
  if (duty < first.duty) return first.rpm * (duty - s) / (first.duty - s);
  if (count_ == 1) return first.rpm + singleSlope() * (duty - first.duty);
  Point const& last = knots_[count_ - 1];
  if (duty > last.duty) return last.rpm + endSlope(count_ - 2) * (duty - last.duty);
  std::size_t const n = segmentForDuty(duty);
  return knots_[n].rpm + knotSlope(n) * (duty - knots_[n].duty);
}

// Inverts steadyRpm piece by piece: on the curve of that example, 900 rpm gives 20 + 60 * 900 /
// 1800 = 50. The result is not limited to full scale.
double FanCurve::dutyFor(double rpm) const {
  double const s = stall();
  if (!(rpm > 0.0)) return s;
  if (count_ == 0) return s + rpm / singleSlope();
  Point const& first = knots_[0];
  if (rpm < first.rpm) return s + (first.duty - s) * rpm / first.rpm;
  if (count_ == 1) return first.duty + (rpm - first.rpm) / singleSlope();
  Point const& last = knots_[count_ - 1];
  if (rpm > last.rpm) return last.duty + (rpm - last.rpm) / endSlope(count_ - 2);
  std::size_t const n = segmentForRpm(rpm);
  return knots_[n].duty + (rpm - knots_[n].rpm) / knotSlope(n);
}

bool FanCurve::covers(double duty) const {
  return count_ >= 2 && duty >= points_[0].duty - t_->minSeparation &&
         duty <= points_[count_ - 1].duty + t_->minSeparation;
}

double FanCurve::slopeAt(double duty) const {
  if (count_ < 2) return singleSlope();
  if (duty > knots_[count_ - 1].duty) return endSlope(count_ - 2);
  // The straight run from stall to the first knot; it can differ from endSlope(0) when stall_ was
  // clamped.
  if (duty < knots_[0].duty) return knots_[0].rpm / (knots_[0].duty - stall());
  return knotSlope(segmentForDuty(duty));
}

}  // namespace FanDriver
