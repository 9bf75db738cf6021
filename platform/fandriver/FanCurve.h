// FanDriver::FanCurve: what a speed controller has learned of its fan's
// steady speed as a function of the PWM duty. Pure; the control law owns one.
//
// A fan turns at a steady speed roughly proportional to the duty above a
// stall duty, and not at all below it:
//   rpm_ss(d) = slope * (d - stall)    for d > stall, else 0
// with d in duty counts (0 to 255), slope in rpm per count. Before it has
// seen the fan the curve is the rated one: the rated maximum at full duty
// and the configured stall duty,
//   slope = maxRpm / (255 - stallPwm),  stall = stallPwm.
// Real fans differ from their rating (a weaker motor, another stall point,
// wear, a curve that bends a little), so the curve learns from points
// (d, rpm) where the fan was seen steady, and keeps up to kMaxPoints of
// them, sorted by duty and at least minSeparation counts apart (the
// constants are LawTuning::Curve's):
// - two points or more: the polyline through them drawn toward their
//   weighted least-squares line L (each reading counting once, a point at
//   most maxWeight): a point of w readings is used at
//     L(d) + keep * (rpm - L(d)),  keep = (1/shrinkWeight + v) / (1/shrinkWeight + v + 1/w)
//   with v = 1 / sum w + (d - mean d)^2 / sum w (d - mean d)^2 the line's
//   own variance at d, in readings (a bend is a share 1/shrinkWeight of a
//   reading's variance, the point's noise 1/w of it, and where the line is
//   extrapolated far from the points that fix it the point counts more),
//   and beyond the points the curve continues along L's slope (down to the
//   stall duty, where it meets 0 rpm, and up to full duty). A fan's curve
//   is a line to within a few percent, and its points are the noise of
//   their readings about it: a hold's point of thirty readings keeps three
//   quarters of its offset from the line (a bend seen that often is real),
//   a point of one reading near the others a tenth, so that one reading taken while the
//   rotor was still on its way no longer bends the extrapolation to full
//   duty or to the stall (where a polyline continued its end segment). Where
//   no line fits (the points' duties lie within minLineSpread of each other
//   in the weighted mean, or its slope is no fan's), the polyline itself;
// - one point: the line through it with the last slope learned (at first
//   the rated one), so a single observation corrects the stall duty;
// - none: the rated curve.
// Each point carries the number of readings behind it. A new point at the
// duty of a kept one (within half a count) is merged with it, weighted by
// their readings (the kept one counting at most maxWeight, so that the
// curve still follows a fan that wears); one elsewhere within minSeparation
// replaces the kept one (the newer observation of the same region) unless
// the kept one has more readings behind it (then the new one is noise); when
// the table is full it replaces the nearest. When the fan has changed
// (changeIs: a steady speed that is not the curve's at a held duty), every
// point is scaled by the ratio seen there (bounded to 1 -+ maxChange, and
// only while the slope stays plausible), as a motor that lost or gained
// strength would be: the curve keeps its shape and its stall duty, and is
// the old one times that ratio at every duty (a point put in to stand alone
// would move the fitted line, and with it the curve far from that duty,
// by its own noise). The curve is bounded: a segment whose slope
// lies outside minSlopeRatio..maxSlopeRatio of the rated one is no fan but noise or a fan that changed;
// then the older neighbours of the new point are dropped until its segments are plausible, the newest
// observation being the one to trust. The stall duty is kept within 0..maxStallShare of full duty.
//
// Evidence rule: a point is what the fan did, steady, at a duty it was
// free to follow: the estimator (FanEstimator.h) puts in a hold's settled
// readings and level readings of a move, never readings of a rotor that
// stands against its drive, nor of a duty pinned at an output limit while
// the fan is short of its target (a fan held back by an obstruction would
// teach a curve the free fan does not have). A point at no speed is
// ignored.
#pragma once
#include <array>
#include <cstddef>

#include "fandriver/LawTuning.h"

namespace FanDriver {

class FanCurve {
 public:
  static constexpr double kFullScale = 255.0;
  static constexpr std::size_t kMaxPoints = 8;

  // Tuned by that group of a table that outlives it (the active one by default).
  explicit FanCurve(LawTuning::Curve const& tuning = lawTuning().curve) : t_(&tuning) {}

  struct Point {
    double duty = 0.0;  // counts
    double rpm = 0.0;
    double weight = 1.0;    // readings behind it
    bool rescaled = false;  // scaled by a change of strength since the fan was seen there
  };

  // The rated curve; forgets what was learned when the rating changes.
  void ratingIs(double maxRpm, double stallPwm);
  // A point where the fan was seen steady. A point at no speed tells
  // nothing of the line (the fan may stall anywhere above that duty) and is
  // ignored, as are non-finite points and duties outside 0..255.
  void pointIs(double duty, double rpm, double weight = 1.0);
  // The fan now turns at rpm when steady at this duty, unlike before: the
  // whole curve is scaled to it, by a ratio bounded to 1 -+ maxChange.
  void changeIs(double duty, double rpm, double maxChange);
  // The fan is seen steady at rpm at this duty where the curve, rescaled
  // by a change of strength, says otherwise: the rescaled points are all
  // scaled to it (the change was misjudged, and by the same ratio at every
  // duty), bounded to 1 -+ maxChange; the points seen since stay.
  void rescaledIs(double duty, double rpm, double maxChange);
  bool rescaled() const;  // some point still is
  // A point that belies the curve where it was measured (the fan is seen
  // steady far from the kept points' line): it replaces the points within
  // minSeparation of it whatever their weight, the rest of the curve stays.
  void correctionIs(double duty, double rpm, double weight = 1.0);
  void reset();

  double steadyRpm(double duty) const;
  // The duty for a steady speed: the curve's inverse; the stall duty for a
  // speed of 0 or less (the caller decides what to do below it).
  double dutyFor(double rpm) const;
  // Whether the duty lies among the points seen (two at least), or within
  // minSeparation beyond them: where the curve is measured, not guessed.
  bool covers(double duty) const;
  // rpm per count around that duty.
  double slopeAt(double duty) const;

  double stall() const { return stall_; }  // counts
  std::size_t points() const { return count_; }
  Point const& point(std::size_t n) const { return points_[n]; }

 private:
  double ratedSlope() const { return ratedSlope_; }
  // Recomputes what is derived from the rating and the points (the stall
  // duty, asked for several times a poll); every change of them ends here.
  void derivedIs();
  bool plausible(double slope) const;
  void erase(std::size_t n);
  // The segment used at a duty (or speed): the index of its lower point.
  std::size_t segmentForDuty(double duty) const;
  std::size_t segmentForRpm(double rpm) const;
  double segmentSlope(std::size_t n) const;  // of the points as seen
  double knotSlope(std::size_t n) const;     // of the curve as used
  // The slope beyond an end of the points: the fitted line's, or that of
  // the end segment where no line fits.
  double endSlope(std::size_t segment) const;
  double singleSlope() const;

  LawTuning::Curve const* t_;
  double maxRpm_ = 0.0;
  double stallPwm_ = 0.0;
  double learnedSlope_ = 0.0;  // the last plausible slope seen; 0 before any
  double ratedSlope_ = 0.0;    // rpm per count of the rated curve; 0 without a rating
  double stall_ = 0.0;         // counts, of the curve as it stands
  std::array<Point, kMaxPoints> points_{};
  std::array<Point, kMaxPoints> knots_{};  // the points drawn toward the line, as the curve runs
  double lineSlope_ = 0.0;                 // rpm per count of the fitted line; 0 where none fits
  std::size_t count_ = 0;
};

}  // namespace FanDriver
