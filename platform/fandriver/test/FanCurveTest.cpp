// FanDriver::FanCurve: the steady curve a speed controller learns, its
// points and the line they are drawn toward, its bounds, corrections and
// rescaling by a change of the fan's strength.
#include <gtest/gtest.h>

#include <cmath>

#include "fandriver/FanCurve.h"
#include "fandriver/LawTuning.h"

namespace {

using namespace FanDriver;

constexpr double kMax = 10000;

TEST(FanCurveTest, StartsRatedThenFollowsWhatItSees) {
  FanCurve curve;
  curve.ratingIs(kMax, 38);
  EXPECT_DOUBLE_EQ(curve.steadyRpm(255), kMax);
  EXPECT_DOUBLE_EQ(curve.steadyRpm(38), 0.0);
  EXPECT_NEAR(curve.dutyFor(3000), 38 + 3000 / (kMax / 217), 1e-9);

  // One point: the rated slope through it (a fan that stalls later).
  curve.pointIs(120, 3000);
  EXPECT_DOUBLE_EQ(curve.steadyRpm(120), 3000);
  EXPECT_NEAR(curve.stall(), 120 - 3000 / (kMax / 217), 1e-9);
  // Two points: the line through both; the slope then carries a single point.
  curve.pointIs(220, 7000);
  EXPECT_DOUBLE_EQ(curve.slopeAt(170), 40.0);
  EXPECT_DOUBLE_EQ(curve.dutyFor(5000), 170);
  EXPECT_DOUBLE_EQ(curve.stall(), 45);
  EXPECT_TRUE(curve.covers(230));
  EXPECT_FALSE(curve.covers(60));
  // A third point, of one reading like the others, bends it toward itself
  // from their fitted line (slope 40 through 170 / 5066.7) by its share of
  // trust: with the line's own variance at a duty v = 1/3 + (d - 170)^2 / 5000
  // (in readings), keep = (1/kShrinkWeight + v) / (1/kShrinkWeight + v + 1).
  // Noise of one reading moves the curve little, a bend seen many times
  // stays, and where the line is extrapolated it is trusted the less.
  curve.pointIs(170, 5200);
  double const mean = (3000.0 + 5200.0 + 7000.0) / 3.0;
  auto const expected = [&](double duty, double rpm) {
    double const line = mean + 40.0 * (duty - 170.0);
    double const v =
        1.0 / 3.0 + (duty - 170.0) * (duty - 170.0) / 5000.0 + 1.0 / kDefaultLawTuning.curve.shrinkWeight;
    return line + v / (v + 1.0) * (rpm - line);
  };
  EXPECT_NEAR(curve.steadyRpm(170), expected(170, 5200), 1e-9);
  EXPECT_NEAR(curve.steadyRpm(220), expected(220, 7000), 1e-9);
  EXPECT_NEAR(curve.steadyRpm(120), expected(120, 3000), 1e-9);
  EXPECT_LT(curve.steadyRpm(170), 5200);
  EXPECT_GT(curve.steadyRpm(170), mean);
  // A point near a kept one replaces it: the newer observation of that duty.
  curve.pointIs(175, 5300);
  EXPECT_EQ(curve.points(), 3u);
  EXPECT_DOUBLE_EQ(curve.point(1).duty, 175);
  EXPECT_DOUBLE_EQ(curve.point(1).rpm, 5300);
  // The inverse holds on every segment.
  for (double rpm : {1000.0, 3000.0, 4000.0, 5300.0, 6500.0, 9000.0})
    EXPECT_NEAR(curve.steadyRpm(curve.dutyFor(rpm)), rpm, 1e-6) << rpm;
}

// Two points held for many readings fix a line (50 rpm a count, stall at
// 40); a point of few readings beyond them, off that line (the rotor was
// still on its way), must not bend the curve where it is extrapolated: to
// full duty and to the stall, the line holds, within what its one reading
// pulls the fit.
TEST(FanCurveTest, APointOfFewReadingsDoesNotBendTheEnds) {
  struct Case {
    char const* what = nullptr;
    FanCurve::Point odd;
  } const cases[] = {
      {"seen once at the top, 5 % low", {200, 7600, 1}},
      {"seen three times at the top, 5 % high", {200, 8400, 3}},
      {"seen once near the stall, 30 % low", {60, 700, 1}},
  };
  for (auto const& k : cases) {
    FanCurve curve;
    curve.ratingIs(kMax, 38);
    curve.pointIs(100, 3000, 30);
    curve.pointIs(180, 7000, 30);
    curve.pointIs(k.odd.duty, k.odd.rpm, k.odd.weight);
    EXPECT_NEAR(curve.steadyRpm(255), 50.0 * (255 - 40), 0.02 * 10750) << k.what;
    EXPECT_NEAR(curve.dutyFor(10000), 240, 4) << k.what;
    EXPECT_NEAR(curve.stall(), 40, 3) << k.what;
    EXPECT_NEAR(curve.steadyRpm(100), 3000, 30) << k.what;
    EXPECT_NEAR(curve.steadyRpm(180), 7000, 70) << k.what;
  }
}

TEST(FanCurveTest, RefusesWhatNoFanDoesAndTrustsTheNewest) {
  FanCurve curve;
  curve.ratingIs(kMax, 38);
  for (auto [duty, rpm] : {std::pair{100.0, 0.0}, {NAN, 3000.0}, {100.0, INFINITY}, {300.0, 3000.0}}) {
    curve.pointIs(duty, rpm);
    EXPECT_EQ(curve.points(), 0u) << duty << " " << rpm;
  }
  curve.pointIs(100, 3000);
  curve.pointIs(200, 3400);  // 4 rpm a count: a tenth of the rated slope, not a fan's line
  EXPECT_EQ(curve.points(), 1u);
  EXPECT_DOUBLE_EQ(curve.steadyRpm(200), 3400);
  EXPECT_DOUBLE_EQ(curve.slopeAt(200), kMax / 217);  // no plausible slope seen yet: the rated one
  // The stall stays within its bounds however far a point would put it.
  curve.reset();
  curve.pointIs(250, 100);
  EXPECT_DOUBLE_EQ(curve.stall(), kDefaultLawTuning.curve.maxStallShare * FanCurve::kFullScale);
  curve.reset();
  curve.pointIs(20, 9000);
  EXPECT_DOUBLE_EQ(curve.stall(), 0.0);
  // The table never holds more than its size, every point apart from the others.
  curve.reset();
  for (double d = 40; d <= 255; d += 13) curve.pointIs(d, 46 * (d - 38));
  EXPECT_EQ(curve.points(), FanCurve::kMaxPoints);
  for (std::size_t n = 1; n < curve.points(); ++n)
    EXPECT_GE(curve.point(n).duty - curve.point(n - 1).duty, kDefaultLawTuning.curve.minSeparation);
  // A new rating forgets the fan.
  curve.ratingIs(8000, 38);
  EXPECT_EQ(curve.points(), 0u);
}

// A level speed far from a well-measured point is the fan that changed
// there: a plain point beside the heavier one would be refused as noise and
// leave the law off target for good; a correction replaces it.
TEST(FanCurveTest, ACorrectionReplacesAHeavierNeighbour) {
  FanCurve curve;
  curve.ratingIs(kMax, 38);
  curve.pointIs(100, 3000, 20);
  curve.pointIs(200, 7500, 20);
  curve.pointIs(105, 2600, 3);
  EXPECT_DOUBLE_EQ(curve.steadyRpm(100), 3000);  // refused: noise beside a better point
  curve.correctionIs(105, 2600, 3);
  EXPECT_EQ(curve.points(), 2u);
  EXPECT_DOUBLE_EQ(curve.steadyRpm(105), 2600);
  EXPECT_DOUBLE_EQ(curve.steadyRpm(200), 7500);  // the rest of the curve stays
  curve.correctionIs(150, NAN);
  curve.correctionIs(150, 0.0);
  EXPECT_EQ(curve.points(), 2u);
}

// A motor that changed scales the whole curve: every duty's speed by the
// ratio seen at one, the stall where it was. The rescaled points are
// guesses until the fan is seen there again: each counts for few readings,
// and a hold that finds the curve wrong where it was rescaled moves them
// all (the change was misjudged by one ratio everywhere), not the points
// seen since.
TEST(FanCurveTest, AChangeOfTheFanScalesTheWholeCurveAndAMisjudgedOneFollowsTheNextHold) {
  LawTuning::Curve const& t = kDefaultLawTuning.curve;
  FanCurve curve;
  curve.ratingIs(kMax, 38);
  // Points of equal weight on a line, so that capping the weights does not
  // bend the curve: the scaling alone shows.
  curve.pointIs(100, 2900, 30);
  curve.pointIs(150, 5200, 30);
  curve.pointIs(200, 7500, 30);
  double const stall = curve.stall();
  double before[4];
  double const duties[4] = {60, 100, 180, 255};
  for (int n = 0; n < 4; ++n) before[n] = curve.steadyRpm(duties[n]);
  EXPECT_FALSE(curve.rescaled());
  curve.changeIs(100, 0.85 * curve.steadyRpm(100), t.maxChange);
  EXPECT_EQ(curve.points(), 3u);
  EXPECT_NEAR(curve.stall(), stall, 1e-9);
  for (int n = 0; n < 4; ++n) EXPECT_NEAR(curve.steadyRpm(duties[n]), 0.85 * before[n], 1e-6) << duties[n];
  for (std::size_t n = 0; n < curve.points(); ++n) {
    EXPECT_TRUE(curve.point(n).rescaled);
    EXPECT_EQ(curve.point(n).weight, t.rescaledWeight);
  }
  // The fan seen again at 100: that point is seen, the other rescaled
  // ones follow the ratio a hold at 200 shows.
  curve.pointIs(100, 0.9 * 2900, 30);
  EXPECT_FALSE(curve.point(0).rescaled);
  double const seen = curve.point(0).rpm;
  double const ratio = 0.9 * 7500 / curve.steadyRpm(200);
  double const middle = curve.point(1).rpm, top = curve.point(2).rpm;
  curve.rescaledIs(200, 0.9 * 7500, t.maxChange);
  EXPECT_NEAR(curve.point(1).rpm, ratio * middle, 1e-6);
  EXPECT_NEAR(curve.point(2).rpm, ratio * top, 1e-6);
  EXPECT_EQ(curve.point(0).rpm, seen);
  // No motor changes so much at once: bounded.
  double points[3];
  for (std::size_t n = 0; n < 3; ++n) points[n] = curve.point(n).rpm;
  curve.changeIs(100, 0.1 * curve.steadyRpm(100), t.maxChange);
  for (std::size_t n = 0; n < 3; ++n)
    EXPECT_NEAR(curve.point(n).rpm, (1.0 - t.maxChange) * points[n], 1e-6) << n;
}

}  // namespace
