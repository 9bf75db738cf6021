// FanDriver::FanEstimator through the law: what each belief may not learn
// from. A rated fan is met at 30 and 80 % (its curve and both lags then
// measured), then each case feeds readings no belief may take for the
// free fan's, and the beliefs are compared with what they were.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "fandriver/PiLaw.h"
#include "fandriver/TachConversion.h"
#include "fandriver/test/FirstOrderFan.h"

namespace {

using namespace FanDriver;
using FanDriverTest::FirstOrderFan;

constexpr double kMax = 10000;

// The law closed around a model fan, a reading every `seconds`.
struct Loop {
  PiLaw law;
  PiLaw::Gains gains;
  FirstOrderFan fan{FirstOrderFan::Params{}, 3};
  double duty = 255;
  Loop() { law.tachConstantIs(60.0 * 22700 / 2); }
  // A reading `seconds` after the last one; the duty it gives then runs.
  void read(double percent, double seconds = 2.0) {
    double const y = rpmFromTach(fan.tachCount(), 22700, 2);
    duty = law.step(gains, percent * kMax / 100, y, kMax, seconds);
  }
  void run(double seconds) { fan.advance(static_cast<std::uint32_t>(duty), seconds); }
  void poll(double percent, double seconds = 2.0) {
    read(percent, seconds);
    run(2.0);
  }
  void polls(double percent, int n) {
    for (int k = 0; k < n; ++k) poll(percent);
  }
  FanBeliefs const& beliefs() const { return law.estimator().beliefs(); }
};

// What a case compares: the lag each way, the curve's points, the noise.
struct Snapshot {
  double up, down;
  bool upMeasured, downMeasured;
  std::vector<double> curve;  // duty, rpm, weight of every point
  double noise;
  explicit Snapshot(FanBeliefs const& b)
      : up(b.lag.factor(true)),
        down(b.lag.factor(false)),
        upMeasured(b.lag.measured(true)),
        downMeasured(b.lag.measured(false)),
        noise(b.noise.share()) {
    for (std::size_t n = 0; n < b.curve.points(); ++n)
      curve.insert(curve.end(), {b.curve.point(n).duty, b.curve.point(n).rpm, b.curve.point(n).weight});
  }
  bool operator==(Snapshot const&) const = default;
};

Loop metAtTwoPoints() {
  Loop l;
  l.polls(30, 30);
  l.polls(80, 30);
  l.polls(30, 30);
  return l;
}

TEST(FanEstimatorTest, ReadingsNoBeliefMayTakeForTheFreeFans) {
  // prime: what comes first and may teach (the hold that was going on is
  // kept as a point when the duty moves on, its last reading is a hold's);
  // feed: what must teach nothing more.
  struct Case {
    char const* what;
    std::function<void(Loop&)> prime, feed;
    bool lag, curve, noise;  // which beliefs must stay as they were
  } const cases[] = {
      {"a rotor blocked through a step, then freed",
       [](Loop& l) {
         l.fan.blockedIs(true);
         l.poll(30);
       },
       [](Loop& l) {
         for (int k = 0; k < 10; ++k) l.poll(k < 3 ? 30 : 80);
         l.read(80);
         l.run(1.3);
         l.fan.blockedIs(false);  // freed late in a poll: the next reading shows a part of its spin-up
         l.run(0.7);
         l.poll(80);  // the poll it was freed in teaches no lag
       },
       true, true, true},
      {"a reading after a gap, on a large step", [](Loop& l) { l.read(80); },
       [](Loop& l) {
         l.run(6.0);  // two polls without a reading, the duty kept
         l.poll(80, 6.0);
       },
       true, false, true},
      {"a fan held back at full duty (an obstruction)",
       [](Loop& l) {
         l.fan.params().ceiling = 0.7;
         l.poll(100);
       },
       [](Loop& l) { l.polls(100, 15); }, false, true, true},
  };
  for (auto const& k : cases) {
    Loop l = metAtTwoPoints();
    k.prime(l);
    Snapshot const before(l.beliefs());
    ASSERT_TRUE(before.upMeasured && before.downMeasured) << k.what;
    k.feed(l);
    Snapshot const after(l.beliefs());
    if (k.lag) {
      EXPECT_EQ(after.up, before.up) << k.what;
      EXPECT_EQ(after.down, before.down) << k.what;
      EXPECT_EQ(after.upMeasured, before.upMeasured) << k.what;
    }
    if (k.curve) {
      EXPECT_EQ(after.curve, before.curve) << k.what;
    }
    if (k.noise) {
      EXPECT_EQ(after.noise, before.noise) << k.what;
    }
  }
}

// A replaced fan is a new fan: all that was learned of the other is
// forgotten, and the first reading, whose poll drove both, measures no
// lag; the new fan's own lag is learned from the polls after it.
TEST(FanEstimatorTest, AReplacedFanIsLearnedAfresh) {
  Loop l = metAtTwoPoints();
  l.read(30);
  l.run(0.6);
  l.fan.params().tauUp *= 3.0;  // a slower fan in the slot
  l.fan.params().tauDown *= 3.0;
  l.law.fanReplaced();
  l.run(1.4);
  l.read(80);
  EXPECT_EQ(l.beliefs().curve.points(), 0u);
  EXPECT_FALSE(l.beliefs().lag.measured(true));
  EXPECT_FALSE(l.beliefs().lag.measured(false));
  EXPECT_FALSE(l.law.holding());
  l.run(2.0);
  l.polls(80, 20);
  ASSERT_TRUE(l.beliefs().lag.measured(true));
  double const slowUp = std::exp(-2.0 / l.fan.params().tauUp);
  EXPECT_NEAR(l.beliefs().lag.factor(true), slowUp, 0.05);
}

// A move whose duty the curve has wrong (a first visit there, the lag not
// yet measured), on hand-made readings under one duty: a rotor heading
// past the speed the curve gives the duty, staying off it in readings too
// noisy to look level, or creeping along a lag of its own toward another
// speed, corrects the curve there before it levels; one heading for that
// speed, or scattered about it, teaches nothing.
TEST(FanEstimatorTest, AMoveTheCurveHasWrongCorrectsItBeforeItLevels) {
  constexpr double kDuty = 141;  // the rating gives it 4747 rpm
  struct Case {
    char const* what;
    double start;                  // the reading the duty was given at
    std::vector<double> readings;  // under the duty
    double corrected;              // the curve's speed at the duty after them (0: the rating's)
  } const cases[] = {
      {"heading past it", 5200, {4950, 4700, 4450}, 4450},
      {"staying off it", 5800, {5700, 5880, 5740, 5850, 5690, 5820}, 5780},
      {"creeping short of it", 3500, {3900, 4100, 4200}, 4300},
      {"heading for it", 5800, {5450, 5250, 5100}, 0},
      {"scattered about it", 4750, {4850, 4650, 4800, 4690, 4840, 4700}, 0},
  };
  for (auto const& k : cases) {
    FanEstimator e;
    e.ratingIs(kMax, 38);
    double const rated = e.steadyRpm(kDuty);
    e.observe(k.start, 2.0, kMax);
    e.driveIs(kDuty, FanEstimator::Drive::move);
    for (double y : k.readings) {
      e.observe(y, 2.0, kMax);
      e.driveIs(kDuty, FanEstimator::Drive::move);
    }
    EXPECT_NEAR(e.steadyRpm(kDuty), k.corrected > 0 ? k.corrected : rated, 10) << k.what;
  }
}

// What a hold's settled readings teach: the mean at the held duty becomes
// a point of the curve when the duty moves on.
TEST(FanEstimatorTest, AHoldsMeanBecomesAPointWhenTheDutyMovesOn) {
  Loop l;
  l.polls(30, 30);
  FanCurve const& curve = l.beliefs().curve;
  EXPECT_EQ(curve.points(), 0u);  // a hold going on is no point yet
  double const held = l.duty;
  l.polls(80, 1);
  bool found = false;
  for (std::size_t n = 0; n < curve.points(); ++n)
    found =
        found || (std::abs(curve.point(n).duty - held) <= 0.5 && std::abs(curve.point(n).rpm - 3000) < 30);
  EXPECT_TRUE(found);
}

}  // namespace
