// FanDriver::FanPolicy through the law, on hand-made readings: the duty on
// target and the push of a step, the limits and what saturation charges,
// the integral's bound, a noise-free hold, a standing rotor, a poll
// without a reading, and a rating that is no speed.
#include <gtest/gtest.h>

#include <cmath>

#include "fandriver/PiLaw.h"

namespace {

using namespace FanDriver;

constexpr double kMax = 10000;

class FanPolicyTest : public ::testing::Test {
 protected:
  PiLaw law;
  PiLaw::Gains gains;
  U32 repeat(int n, double target, double measured) {
    U32 duty = 0;
    for (int k = 0; k < n; ++k) duty = law.step(gains, target, measured, kMax, 2.0);
    return duty;
  }
};

TEST_F(FanPolicyTest, OnTargetTheDutyIsTheCurvesAndItHolds) {
  EXPECT_EQ(repeat(2, 0, 0), 0u);
  EXPECT_EQ(repeat(1, 3000, 3000), 103u);  // 38 + 217 * 0.3 = 103.1
  EXPECT_TRUE(law.holding());
  EXPECT_EQ(repeat(1, 10000, 10000), 255u);
  EXPECT_EQ(law.integral(), 0.0);
}

TEST_F(FanPolicyTest, AStepPushesAgainstTheLagThenLands) {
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

TEST_F(FanPolicyTest, LimitsHoldAndSaturationChargesNothing) {
  for (int n = 0; n < 50; ++n) EXPECT_EQ(law.step(gains, 10000, 9000, kMax, 2.0), 255u);
  EXPECT_EQ(law.integral(), 0.0);
  gains.maxPwm = 150;
  for (int n = 0; n < 50; ++n) EXPECT_EQ(law.step(gains, 6000, 4500, kMax, 2.0), 150u);
  EXPECT_EQ(law.integral(), 0.0);
  gains.minPwm = 90;
  for (int n = 0; n < 50; ++n) EXPECT_EQ(law.step(gains, 0, 500, kMax, 2.0), 90u);
  EXPECT_EQ(law.integral(), 0.0);
}

TEST_F(FanPolicyTest, TheIntegralRunsOnlyInAHoldAndWithinItsBound) {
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

TEST_F(FanPolicyTest, AHeldNoiseFreeFanKeepsItsDutyWithinHalfACount) {
  // 3020 rpm reads 0.4 counts high: nothing to gain by moving, so nothing moves.
  repeat(3, 3000, 3000);
  U32 const duty = repeat(1, 3000, 3020);
  EXPECT_EQ(repeat(300, 3000, 3020), duty);
  EXPECT_EQ(law.integral(), 0.0);
}

// A rotor that stands against its drive gets the duty the target needs,
// no push and no integral, however long it stands; freed, the law moves
// from the reading it is freed at.
TEST_F(FanPolicyTest, AStandingRotorGetsTheTargetsDutyAndAFreedOneAMove) {
  repeat(10, 5000, 5000);
  U32 const held = repeat(1, 5000, 5000);
  for (int n = 0; n < 30; ++n) EXPECT_EQ(law.step(gains, 5000, 0, kMax, 2.0), held) << n;
  EXPECT_EQ(law.integral(), 0.0);
  EXPECT_GT(law.step(gains, 5000, 1500, kMax, 2.0), held);  // freed, far below: pushed up
  EXPECT_FALSE(law.holding());
}

// A poll without a reading: a hold keeps its duty, a move gives up its
// push for the duty the target needs (the reading that would stop the
// push does not come).
TEST_F(FanPolicyTest, APollWithoutAReadingKeepsAHoldAndDropsAPush) {
  repeat(10, 3000, 3000);
  U32 const held = repeat(1, 3000, 3000);
  EXPECT_EQ(law.stepWithoutReading(gains, 3000, kMax), held);
  EXPECT_EQ(law.step(gains, 8000, 3000, kMax, 4.0), 220u);     // pushed
  EXPECT_EQ(law.stepWithoutReading(gains, 8000, kMax), 212u);  // 38 + 217 * 0.8
}

// A move that keeps crossing its target without landing condemns the
// curve and the lag; a rotor that lies between targets asked in turn, one
// poll each, crosses no target at all.
TEST_F(FanPolicyTest, AHuntAroundOneTargetIsForgottenNewTargetsAreNoHunt) {
  auto const learned = [this] {
    repeat(10, 3000, 3000);
    repeat(10, 6000, 6000);
    repeat(1, 4000, 6000);
    return law.estimator().beliefs().curve.points();
  };
  ASSERT_GE(learned(), 2u);
  for (int n = 0; n < 20; ++n) law.step(gains, n % 2 ? 4000 : 6000, 5000, kMax, 2.0);
  EXPECT_GE(law.estimator().beliefs().curve.points(), 2u);
  law.reset();
  ASSERT_GE(learned(), 2u);
  for (int n = 0; n < 20; ++n) law.step(gains, 5000, n % 2 ? 4800 : 5200, kMax, 2.0);
  EXPECT_EQ(law.estimator().beliefs().curve.points(), 0u);
}

TEST_F(FanPolicyTest, AnUnknownMaximumMeansFullCooling) {
  gains.maxPwm = 240;
  EXPECT_EQ(law.step(gains, 3000, 3000, 0.0, 2.0), 240u);
  EXPECT_EQ(law.step(gains, 3000, 3000, NAN, 2.0), 240u);
  EXPECT_EQ(law.stepWithoutReading(gains, 3000, NAN), 240u);
}

}  // namespace
