// FanDriver::FanChange, the fit of a change of the fan's strength, and
// FanDriver::FanChangeWatch, which tells such a change from a hold's
// readings and fits it over the moments it may have come at.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fandriver/FanChange.h"
#include "fandriver/FanChangeWatch.h"
#include "fandriver/LawTuning.h"

namespace {

using namespace FanDriver;

constexpr double kMax = 10000;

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

// A rated fan held at 50 % (duty 147 on a curve it has been seen on) with
// its tach's counts and a settled, known noise: the watch's beliefs.
struct HeldFan {
  FanBeliefs b;
  static constexpr double kHeldDuty = 38 + 217 * 0.5;
  HeldFan() {
    b.curve.ratingIs(kMax, 38);
    b.curve.pointIs(103, 3000, 30);
    b.curve.pointIs(212, 8000, 30);
    b.noise.tachConstantIs(60.0 * 22700 / 2);
    for (int n = 0; n < 200; ++n) b.noise.readingIs(n % 2 ? 15.0 : -15.0, 5000, kMax);  // 0.3 % of the speed
  }
};

// What one reading, or two, of a hold says: noise within the gate, one
// reading beyond it (wait), two beyond it on one side or one beyond twice
// it (the fan changed), and one further than any change of strength could
// take the rotor (a glitch of the bus, until the next says otherwise).
TEST(FanChangeWatchTest, ReadingsOfAHoldAreNoiseWaitOrAChange) {
  using V = FanChangeWatch::Verdict;
  struct Case {
    char const* what;
    std::vector<double> readings;
    std::vector<V> verdicts;
  } const cases[] = {
      {"noise", {5010, 4985, 5020}, {V::steady, V::steady, V::steady}},
      {"one off, then back", {4870, 5005}, {V::offside, V::steady}},
      {"two off on one side", {4870, 4840}, {V::offside, V::changed}},
      {"two off on both sides", {4870, 5130}, {V::offside, V::offside}},
      {"one beyond twice the gate", {4650}, {V::changed}},
      {"a glitch beyond any change", {2600, 5000}, {V::offside, V::steady}},
  };
  for (auto const& k : cases) {
    HeldFan f;
    FanChangeWatch watch;
    for (std::size_t n = 0; n < k.readings.size(); ++n)
      EXPECT_EQ(watch.holdReadingIs(f.b, kDefaultLawTuning, k.readings[n], 5000, true, kMax), k.verdicts[n])
          << k.what << ", reading " << n;
  }
}

// A 15 % loss at any moment within the poll before the first reading
// off: the fit over the moments tried finds the held duty's new speed,
// the curve is rescaled to it, and the readings after refine it.
TEST(FanChangeWatchTest, AChangeWithinAPollIsFittedAndRefined) {
  double const a = kDefaultLawTuning.lag.ratedDown;
  for (double share : {1.0, 0.7, 0.3}) {
    HeldFan f;
    f.b.lag.pollIs(8000, 8000 * a, 0, kMax);  // the lag down measured: the rated one
    FanChangeWatch watch;
    // Noise-free: the rotor from 5000 toward 4250, `share` of the poll
    // before the first reading, and a whole poll before each one after.
    double x = 4250 + 750 * std::pow(a, share);
    auto v = watch.holdReadingIs(f.b, kDefaultLawTuning, x, 5000, true, kMax);
    if (v != FanChangeWatch::Verdict::changed) {
      x = 4250 + (x - 4250) * a;
      v = watch.holdReadingIs(f.b, kDefaultLawTuning, x, 5000, true, kMax);
    }
    ASSERT_EQ(v, FanChangeWatch::Verdict::changed) << share;
    watch.changeIs(f.b, kDefaultLawTuning, HeldFan::kHeldDuty);
    EXPECT_TRUE(f.b.curveStale);
    // One reading fits every moment: the fit leans to the smallest change
    // the readings allow, and the curve is rescaled toward it whole.
    double const first = f.b.curve.steadyRpm(HeldFan::kHeldDuty);
    EXPECT_GT(first, 4250 * 0.99) << share;
    EXPECT_LT(first, 4250 * 1.05) << share;
    EXPECT_NEAR(f.b.curve.steadyRpm(212) / 8000, first / 5000, 0.01) << share;
    // Held on at the old duty, the rotor goes on toward 4250: each reading
    // refines the fit and rescales the curve again.
    EXPECT_TRUE(watch.refining());
    x = 4250 + (x - 4250) * a;
    EXPECT_TRUE(watch.refineWith(f.b, kDefaultLawTuning, x, HeldFan::kHeldDuty, kMax));
    EXPECT_NEAR(f.b.curve.steadyRpm(HeldFan::kHeldDuty), 4250, 4250 * 0.01) << share;
    // A reading that no moment of the change explains ends the refinement.
    EXPECT_FALSE(watch.refineWith(f.b, kDefaultLawTuning, 5600, HeldFan::kHeldDuty, kMax));
    EXPECT_FALSE(watch.refining());
  }
}

// A slow fan (its lag down measured at 0.8) held at 30 % loses 15 %: the
// first reading after shows a fifth of it, within the gate (whose floor is
// a hundredth of maxRpm, 3.3 % of the speed), and the second one more; two
// readings drifting away from the mean, fitted along the lag, are the
// change, where the gate alone would wait for a third.
TEST(FanChangeWatchTest, ASlowFansDriftIsAChangeBeforeItLeavesTheGate) {
  HeldFan f;
  f.b.lag.pollIs(8000, 6400, 0, kMax);
  FanChangeWatch watch;
  double x = 3000;
  std::vector<FanChangeWatch::Verdict> verdicts;
  for (int n = 0; n < 2; ++n) {
    x = 2550 + (x - 2550) * 0.8;
    verdicts.push_back(watch.holdReadingIs(f.b, kDefaultLawTuning, x, 3000, true, kMax));
  }
  EXPECT_LT(f.b.noise.gateAt(3000, kMax), 3000 - x);
  EXPECT_LT(3000 - x, 2 * f.b.noise.gateAt(3000, kMax));  // one off alone would wait
  EXPECT_EQ(verdicts.front(), FanChangeWatch::Verdict::steady);
  EXPECT_EQ(verdicts.back(), FanChangeWatch::Verdict::changed);
}

}  // namespace
