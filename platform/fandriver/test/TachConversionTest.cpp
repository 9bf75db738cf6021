// The pure parts: tach count <-> rpm, plausibility, the percentage, the
// history index and the estimator's choice of a rated figure. (The law and
// what it learns: PiLawTest.cpp.)
#include <gtest/gtest.h>

#include <cmath>

#include "fandriver/HistoryIndex.h"
#include "fandriver/MaxRpmEstimator.h"
#include "fandriver/TachConversion.h"
#include "kiv/Exception.h"

namespace {

using namespace FanDriver;

// The expected figures follow rpm = 60 * hz / (count * pulses). A count of 227 at 22700 Hz with 2
// pulses gives 1362000 / 454 = 3000 rpm.
TEST(TachConversion, CountsBecomeRpm) {
  struct Case {
    U16 count;
    U32 hz;
    U8 pulses;
    double rpm;
  } const cases[] = {
      {68, 22700, 2, 60.0 * 22700 / 136},  // about 10015 rpm: near full speed of a 10000 rpm fan
      {227, 22700, 2, 3000.0},
      {227, 22700, 4, 60.0 * 22700 / 908},  // twice the pulses, half the speed
      {1, 22700, 2, 681000.0},
      {0xFFFE, 22700, 2, 60.0 * 22700 / (2.0 * 0xFFFE)},
      {0xFFFF, 22700, 2, 0.0},  // no pulse: stopped
  };
  for (auto const& k : cases) EXPECT_DOUBLE_EQ(rpmFromTach(k.count, k.hz, k.pulses), k.rpm) << k.count;
  // Unusable input is reported through the value, not by throwing. A clock of 0 put into the plain
  // formula would give 0 rpm, the same as a stopped fan, so NaN keeps the two apart.
  EXPECT_TRUE(std::isinf(rpmFromTach(0, 22700, 2)));
  EXPECT_TRUE(std::isnan(rpmFromTach(100, 22700, 0)));
  EXPECT_TRUE(std::isnan(rpmFromTach(100, 0, 2)));
}

TEST(TachConversion, RpmBecomesTheCountThatReadsBackNearest) {
  for (double rpm : {500.0, 3000.0, 8000.0, 10000.0, 20000.0}) {
    // For 8000 rpm the exact count is 1362000 / 16000 = 85.125. Count 85 reads back as about 8012
    // rpm, nearer than 84 (8107) or 86 (7919). The speeds give counts from 34 to 1362, so neither
    // neighbour reaches 0 or wraps.
    U16 const count = tachFromRpm(rpm, 22700, 2);
    double const error = std::abs(rpmFromTach(count, 22700, 2) - rpm);
    EXPECT_LE(error, std::abs(rpmFromTach(count + 1, 22700, 2) - rpm)) << rpm;
    EXPECT_LE(error, std::abs(rpmFromTach(count - 1, 22700, 2) - rpm)) << rpm;
  }
  EXPECT_EQ(tachFromRpm(0.0, 22700, 2), kTachFullScale);
  EXPECT_EQ(tachFromRpm(-5.0, 22700, 2), kTachFullScale);
  EXPECT_EQ(tachFromRpm(5.0, 22700, 2), kTachFullScale);  // slower than the counter can see
  // The exact count is far below 1, but a count of 0 would read back as infinite, so the result is
  // held at 1.
  EXPECT_EQ(tachFromRpm(1e9, 22700, 2), 1);
}

TEST(TachConversion, PlausibilityAndPercentage) {
  EXPECT_TRUE(isPlausibleRpm(0.0, 10000));
  EXPECT_TRUE(isPlausibleRpm(13000.0, 10000));  // a genuine overspeed
  EXPECT_TRUE(isPlausibleRpm(20000.0, 10000));
  // The limit is twice the rating, and the limit itself still passes.
  EXPECT_FALSE(isPlausibleRpm(20000.5, 10000));
  EXPECT_FALSE(isPlausibleRpm(INFINITY, 10000));
  EXPECT_FALSE(isPlausibleRpm(NAN, 10000));
  EXPECT_FALSE(isPlausibleRpm(-1.0, 10000));
  EXPECT_TRUE(isPlausibleRpm(1e6, 0));  // no rating to judge by

  // Percentages round half up: 49.9 of 10000 is 0.499 % and gives 0, while 50 gives 1. A rounded
  // 101 to 105 is shown as 100, so 10549 reads 100 but 10550 reads 106. Large results stop at 255,
  // the most a U8 holds.
  struct Case {
    double rpm, max;
    U8 percent;
  } const cases[] = {{0, 10000, 0},       {49.9, 10000, 0},    {50, 10000, 1},      {7549, 10000, 75},
                     {7550, 10000, 76},   {10040, 10000, 100}, {10050, 10000, 100}, {10549, 10000, 100},
                     {10550, 10000, 106}, {20000, 10000, 200}, {1e9, 10000, 255},   {5000, 0, 0},
                     {-5, 10000, 0},      {NAN, 10000, 0}};
  for (auto const& k : cases) EXPECT_EQ(percentOfMax(k.rpm, k.max), k.percent) << k.rpm << " of " << k.max;
}

TEST(HistoryIndexTest, WrapsAndRefusesMissingSlots) {
  EXPECT_EQ(HistoryIndex(3).next(), HistoryIndex(4));
  EXPECT_EQ(HistoryIndex(9).next(), HistoryIndex(0));
  EXPECT_THROW(HistoryIndex(10), Kiv::RangeException);
}

TEST(MaxRpmEstimatorTest, WaitsForThreeAgreeingSamplesAndPrefersARating) {
  MaxRpmEstimator e;
  EXPECT_FALSE(e.sampleIs(7700));
  EXPECT_FALSE(e.sampleIs(9400));
  EXPECT_FALSE(e.sampleIs(9700));
  EXPECT_FALSE(e.sampleIs(9900));         // 9400..9900 still spreads 5.2 %
  auto const settled = e.sampleIs(9950);  // 9700..9950: 2.5 %
  EXPECT_FALSE(settled);
  auto const later = e.sampleIs(9980);  // 9900..9980: 0.8 %
  ASSERT_TRUE(later);
  EXPECT_DOUBLE_EQ(*later, (9900 + 9950 + 9980) / 3.0);

  // The nearest rating wins wherever it stands in the list: 9100 is 100 rpm from 9000 but 900 from
  // 10000.
  EXPECT_EQ(MaxRpmEstimator::ratedMaxRpm(9100, {10000, 9000, 12000}), 9000);
  EXPECT_EQ(MaxRpmEstimator::ratedMaxRpm(9600, {10000, 9000}), 10000);
  EXPECT_EQ(MaxRpmEstimator::ratedMaxRpm(8000, {10000, 9000}), 8000);  // 11 % from the nearest
  EXPECT_EQ(MaxRpmEstimator::ratedMaxRpm(8000, {}), 8000);
}

}  // namespace
