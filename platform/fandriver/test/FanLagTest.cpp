// FanDriver::FanLag: the lag up and down a speed controller learns, from
// one poll against a known steady speed or two polls in a row, and how a
// belief that keeps mispredicting is replaced.
#include <gtest/gtest.h>

#include <cmath>

#include "fandriver/FanLag.h"
#include "fandriver/LawTuning.h"

namespace {

using namespace FanDriver;

constexpr double kMax = 10000;

TEST(FanLagTest, LearnsEachDirectionFromLargeGapsOnly) {
  LawTuning::Lag const& t = kDefaultLawTuning.lag;
  double const f = t.forgetting;
  FanLag lag;
  EXPECT_DOUBLE_EQ(lag.factor(true), t.ratedUp);
  EXPECT_FALSE(lag.measured(false));
  lag.pollIs(3000, 2900, 2500, kMax);  // 500 rpm from the steady speed: noise could be most of that
  EXPECT_FALSE(lag.measured(false));
  lag.pollIs(8000, 6400, 0, kMax);  // coasting with no duty: a = 0.8
  EXPECT_TRUE(lag.measured(false));
  EXPECT_DOUBLE_EQ(lag.factor(false), 0.8);
  lag.pollIs(8000, 5600, 0, kMax);  // 0.7 over the same gap: the older one fades by `forgetting`
  EXPECT_DOUBLE_EQ(lag.factor(false), (f * 0.8 + 0.7) / (f + 1.0));
  lag.pollIs(4000, 3000, 0, kMax);  // 0.75 over half the gap: a quarter of the weight
  double const w = f * (f + 1.0);
  EXPECT_NEAR(lag.factor(false), (w * (f * 0.8 + 0.7) / (f + 1.0) + 0.25 * 0.75) / (w + 0.25), 1e-12);
  EXPECT_DOUBLE_EQ(lag.factor(true), t.ratedUp);
  lag.pollIs(1000, 10100, 10000, kMax);  // overshot the steady speed: bounded to 0
  EXPECT_DOUBLE_EQ(lag.factor(true), 0.0);
  lag.reset();
  EXPECT_FALSE(lag.measured(false));
  lag.pollIs(8000, 8000, 0, kMax);  // did not move at all: bounded to maxFactor
  EXPECT_DOUBLE_EQ(lag.factor(false), t.maxFactor);
}

// A measurement far from the belief may be noise, or the mark of a fan
// whose lag is not the one believed (another fan in the slot, or one
// learned wrong): one alone changes nothing, two in a row on one side
// replace the belief, and one on the other side starts the count again.
TEST(FanLagTest, TwoDisagreeingMeasurementsInARowReplaceTheBelief) {
  FanLag lag;
  for (int n = 0; n < 10; ++n) lag.pollIs(8000, 4080, 0, kMax);  // a = 0.51, well measured
  ASSERT_NEAR(lag.factor(false), 0.51, 1e-12);
  lag.pollIs(8000, 6400, 0, kMax);  // 0.8: far off, alone
  EXPECT_NEAR(lag.factor(false), 0.51, 1e-12);
  lag.pollIs(8000, 1600, 0, kMax);  // 0.2: far off, on the other side
  EXPECT_NEAR(lag.factor(false), 0.51, 1e-12);
  lag.pollIs(8000, 1200, 0, kMax);  // 0.15: the second in a row on that side
  EXPECT_NEAR(lag.factor(false),
              (kDefaultLawTuning.lag.forgetting * 0.2 + 0.15) / (kDefaultLawTuning.lag.forgetting + 1.0),
              1e-12);
  EXPECT_TRUE(lag.measured(false));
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

}  // namespace
