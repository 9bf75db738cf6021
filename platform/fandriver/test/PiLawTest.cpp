// The control law's pure core on hand-made inputs: the learned fan curve
// and its bounds, the learned lag, the fit of a change of the fan, and the
// law's limits, hold and integral.
#include <gtest/gtest.h>

#include <cmath>

#include "fandriver/FanChange.h"
#include "fandriver/FanCurve.h"
#include "fandriver/FanLag.h"
#include "fandriver/LawTuning.h"
#include "fandriver/PiLaw.h"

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
    double const v = 1.0 / 3.0 + (duty - 170.0) * (duty - 170.0) / 5000.0 + 1.0 / kDefaultLawTuning.curve.shrinkWeight;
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
// ratio seen at one, the stall where it was, the points' weights kept.
TEST(FanCurveTest, AChangeOfTheFanScalesTheWholeCurve) {
  FanCurve curve;
  curve.ratingIs(kMax, 38);
  curve.pointIs(100, 2900, 30);
  curve.pointIs(150, 5100, 8);
  curve.pointIs(210, 8000, 30);
  double const stall = curve.stall();
  double before[4];
  double const duties[4] = {60, 100, 180, 255};
  for (int n = 0; n < 4; ++n) before[n] = curve.steadyRpm(duties[n]);
  curve.changeIs(100, 0.85 * curve.steadyRpm(100), kDefaultLawTuning.curve.maxChange);
  EXPECT_EQ(curve.points(), 3u);
  EXPECT_NEAR(curve.stall(), stall, 1e-9);
  for (int n = 0; n < 4; ++n) EXPECT_NEAR(curve.steadyRpm(duties[n]), 0.85 * before[n], 1e-6) << duties[n];
  curve.changeIs(100, 0.1 * curve.steadyRpm(100), kDefaultLawTuning.curve.maxChange);  // no motor changes so much at once: bounded
  EXPECT_NEAR(curve.steadyRpm(255), (1.0 - kDefaultLawTuning.curve.maxChange) * 0.85 * before[3], 1e-6);
}

// The fit of a change recovers the ratio exactly from noise-free readings,
// whatever the duties and lags of the polls since, and its speed is the
// rotor's; the later, harder-driven polls weigh the more.
TEST(FanChangeTest, FitsTheRatioFromEveryPollSinceTheChange) {
  struct Poll {
    double steady0, a;
  };
  // Held at the old curve's 3000 rpm, then pushed high, then landed.
  Poll const polls[] = {{3000, 0.51}, {4200, 0.26}, {3600, 0.51}, {3600, 0.26}};
  for (double ratio : {0.85, 1.0, 1.15}) {
    FanChange fit;
    fit.startIs(3000);
    double x = 3000;
    double information = 0.0;
    double alpha = 0.0;
    for (Poll const& p : polls) {
      x = ratio * p.steady0 + p.a * (x - ratio * p.steady0);
      if (fit.information() > 0.0) {
        EXPECT_NEAR(fit.speedAfter(p.steady0, p.a), x, 1e-9);
      }
      alpha = p.steady0 * (1 - p.a) + p.a * alpha;
      information += alpha * alpha / 4.0;
      fit.pollIs(p.steady0, p.a, x, 1.0 / 4.0);
      EXPECT_NEAR(fit.ratio(), ratio, 1e-12);
      EXPECT_NEAR(fit.speed(), x, 1e-9);
      EXPECT_NEAR(fit.information(), information, 1e-6);
    }
  }
  // Fitted against 1 at the held duty, the ratio is that duty's new speed.
  // A reading before the change (no steady speed of its own, a lag of 1)
  // leaves the rotor where it was and tells nothing of the ratio.
  FanChange fit;
  fit.startIs(3000);
  fit.pollIs(0.0, 1.0, 3010, 1.0);
  EXPECT_DOUBLE_EQ(fit.speed(), 3000);
  EXPECT_DOUBLE_EQ(fit.information(), 0.0);
  fit.pollIs(1.0, 0.51, 0.85 * 3000 * 0.49 + 0.51 * 3000, 1.0);
  EXPECT_NEAR(fit.ratio(), 0.85 * 3000, 1e-9);
  EXPECT_NEAR(fit.speed(), 0.85 * 3000 * 0.49 + 0.51 * 3000, 1e-9);
}

TEST(FanLagTest, LearnsEachDirectionFromLargeGapsOnly) {
  FanLag lag;
  EXPECT_DOUBLE_EQ(lag.factor(true), kDefaultLawTuning.lag.ratedUp);
  EXPECT_FALSE(lag.measured(false));
  lag.pollIs(3000, 2900, 2500, kMax);  // 500 rpm from the steady speed: noise could be most of that
  EXPECT_FALSE(lag.measured(false));
  lag.pollIs(8000, 6400, 0, kMax);  // coasting with no duty: a = 0.8
  EXPECT_TRUE(lag.measured(false));
  EXPECT_DOUBLE_EQ(lag.factor(false), 0.8);
  lag.pollIs(8000, 4800, 0, kMax);  // 0.6 over the same gap: the older one fades by kForgetting
  EXPECT_DOUBLE_EQ(lag.factor(false), (kDefaultLawTuning.lag.forgetting * 0.8 + 0.6) / (kDefaultLawTuning.lag.forgetting + 1.0));
  lag.pollIs(4000, 2000, 0, kMax);  // 0.5 over half the gap: a quarter of the weight
  double const w = kDefaultLawTuning.lag.forgetting * (kDefaultLawTuning.lag.forgetting + 1.0);
  EXPECT_NEAR(lag.factor(false),
              (w * (kDefaultLawTuning.lag.forgetting * 0.8 + 0.6) / (kDefaultLawTuning.lag.forgetting + 1.0) + 0.25 * 0.5) / (w + 0.25),
              1e-12);
  EXPECT_DOUBLE_EQ(lag.factor(true), kDefaultLawTuning.lag.ratedUp);
  lag.pollIs(1000, 10100, 10000, kMax);  // overshot the steady speed: bounded to 0
  EXPECT_DOUBLE_EQ(lag.factor(true), 0.0);
  lag.pollIs(8000, 8000, 0, kMax);  // did not move at all: bounded to kMaxFactor
  EXPECT_LE(lag.factor(false), kDefaultLawTuning.lag.maxFactor);
  lag.reset();
  EXPECT_FALSE(lag.measured(false));
}

// Two polls in a row measure the lag without the steady speed: under one
// duty the ratio of the moves is a; a duty that shifts the steady speed
// by D between them is accounted for; small moves and large shifts teach
// nothing.
TEST(FanLagTest, TwoPollsMeasureTheLagWithoutTheCurve) {
  struct Case {
    double y0, y1, y2, shift;
    bool rising;
    double a;  // NAN: not measured
  } const cases[] = {
      // rpm_ss 9000, a = 0.6: 3000 -> 5400 -> 6840
      {3000, 5400, 6840, 0, true, 0.6},
      // first poll toward 9000, second toward 8800 (D = -200), a = 0.5
      {3000, 6000, 7400, -200, true, 0.5},
      // down toward 1000 under one duty, a = 0.8
      {8000, 6600, 5480, 0, false, 0.8},
      {3000, 3500, 3750, 0, true, NAN},     // moved 500 rpm: noise could be most of it
      {3000, 5400, 6840, 1500, true, NAN},  // shift larger than half the move
      {3000, NAN, 6840, 0, true, NAN},
  };
  for (auto const& k : cases) {
    FanLag lag;
    lag.pollsIs(k.y0, k.y1, k.y2, k.shift, kMax);
    if (std::isnan(k.a)) {
      EXPECT_FALSE(lag.measured(true) || lag.measured(false)) << k.y0 << " " << k.y1;
    } else {
      EXPECT_TRUE(lag.measured(k.rising)) << k.y0 << " " << k.y1;
      EXPECT_NEAR(lag.factor(k.rising), k.a, 1e-9) << k.y0 << " " << k.y1;
    }
  }
}

class PiLawTest : public ::testing::Test {
 protected:
  PiLaw law;
  PiLaw::Gains gains;
  U32 repeat(int n, double target, double measured) {
    U32 duty = 0;
    for (int k = 0; k < n; ++k) duty = law.step(gains, target, measured, kMax, 2.0);
    return duty;
  }
};

TEST_F(PiLawTest, OnTargetTheDutyIsTheCurvesAndItHolds) {
  EXPECT_EQ(repeat(2, 0, 0), 0u);
  EXPECT_EQ(repeat(1, 3000, 3000), 103u);  // 38 + 217 * 0.3 = 103.1
  EXPECT_TRUE(law.holding());
  EXPECT_EQ(repeat(1, 10000, 10000), 255u);
  EXPECT_EQ(law.integral(), 0.0);
}

TEST_F(PiLawTest, AStepPushesAgainstTheLagThenLands) {
  repeat(10, 3000, 3000);
  // Up, on a lag not yet measured: the push of the fastest fan the law is
  // made for (a = 0.07), 8376 rpm; the rated a = 0.26 would ask for 9757
  // (250) and overshoot a fan twice as fast by a fifth of the step.
  EXPECT_EQ(law.step(gains, 8000, 3000, kMax, 2.0), 220u);
  EXPECT_FALSE(law.holding());
  // Down, far: no duty at all until the rotor is close.
  EXPECT_EQ(law.step(gains, 2000, 8000, kMax, 2.0), 0u);
  PiLaw fresh;
  gains.p = 0;  // no push: the duty the target needs, 38 + 217 * 0.5
  EXPECT_EQ(fresh.step(gains, 5000, 8000, kMax, 2.0), 147u);
}

TEST_F(PiLawTest, LimitsHoldAndSaturationChargesNothing) {
  for (int n = 0; n < 50; ++n) EXPECT_EQ(law.step(gains, 10000, 9000, kMax, 2.0), 255u);
  EXPECT_EQ(law.integral(), 0.0);
  gains.maxPwm = 150;
  for (int n = 0; n < 50; ++n) EXPECT_EQ(law.step(gains, 6000, 4500, kMax, 2.0), 150u);
  EXPECT_EQ(law.integral(), 0.0);
  gains.minPwm = 90;
  for (int n = 0; n < 50; ++n) EXPECT_EQ(law.step(gains, 0, 500, kMax, 2.0), 90u);
  EXPECT_EQ(law.integral(), 0.0);
}

TEST_F(PiLawTest, TheIntegralRunsOnlyInAHoldAndWithinItsBound) {
  // Far from the target the law moves, and integrates nothing.
  repeat(5, 6000, 3500);
  EXPECT_FALSE(law.holding());
  EXPECT_EQ(law.integral(), 0.0);
  // Held on target with the fan 1 % short: a count or more is added once
  // the mean of the readings says so for sure, up to compensationLimit.
  gains.compensationLimit = 2;
  repeat(3, 6000, 6000);
  ASSERT_TRUE(law.holding());
  repeat(100, 6000, 5940);
  EXPECT_TRUE(law.holding());
  EXPECT_DOUBLE_EQ(law.integral(), 2.0);
  // A new target starts over.
  law.step(gains, 3000, 5940, kMax, 2.0);
  EXPECT_EQ(law.integral(), 0.0);
}

TEST_F(PiLawTest, AHeldNoiseFreeFanKeepsItsDutyWithinHalfACount) {
  // 3020 rpm reads 0.4 counts high: nothing to gain by moving, so nothing moves.
  repeat(3, 3000, 3000);
  U32 const duty = repeat(1, 3000, 3020);
  EXPECT_EQ(repeat(300, 3000, 3020), duty);
  EXPECT_EQ(law.integral(), 0.0);
}

TEST_F(PiLawTest, AnUnknownMaximumMeansFullCooling) {
  gains.maxPwm = 240;
  EXPECT_EQ(law.step(gains, 3000, 3000, 0.0, 2.0), 240u);
  EXPECT_EQ(law.step(gains, 3000, 3000, NAN, 2.0), 240u);
}

}  // namespace
