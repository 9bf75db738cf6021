// The reading pass: no data yet, conversion and offset, smoothing, the
// plausible window, the published temperature and maximum, readings without
// a status record, diagnostics mode, and a read that throws.
#include <limits>

#include "temperature/test/TempTestSupport.h"

namespace TempTest {
namespace {

using TempReading = Fixture;

TEST_F(TempReading, NoDataYetOnlyRearmsTheClock) {
  Sensor const s = newSensor(0);
  config->tempSensorIs(s.record);
  Kiv::Ptr<TempCtrl> const ctrl = start();
  // Drops the set-up's traces, so that the lists below hold the pass at 1 second alone.
  traces();
  accesses();
  runUntil(1.0);
  // The function names have to be fetched first, because traces() empties the list.
  EXPECT_EQ(traceFunctions(), (Strings{"handleTime", "doSetSensorStatusFromHardware"}));
  EXPECT_EQ(traces(), (Strings{"handling temp time 0", "set sensor status from HW 0"}));
  EXPECT_EQ(accesses(), (Strings{"r1173", "r1174"}));
  auto const r = ctrl->temp(Sb820TempInput(0));
  // Neither the set-up nor the pass counts as a reading while both bytes are zero.
  EXPECT_EQ(r->tempReads(), 0U);
  EXPECT_EQ(r->clock()->timeMin(), 2.0);
  EXPECT_TRUE(s.log->calls.empty());
}

TEST_F(TempReading, PublishesTheSmoothedTemperatureAndTheMaximum) {
  // The offset brings the first reading to 20.0; ten more degrees in the
  // next reading move the average by one.
  Sensor const s = addSensor(0, 20.0 - kBase);
  Kiv::Ptr<TempCtrl> const ctrl = start();
  traces();
  s.record->offsetIs(Units::Celsius(30.0 - kBase));
  runUntil(1.0);
  auto const r = ctrl->temp(Sb820TempInput(0));
  // The average moves by a tenth of the difference: 20 + (30 - 20) / 10 = 21.
  EXPECT_NEAR(r->avgTemp().value(), 21.0, 1e-9);
  EXPECT_EQ(r->tempReads(), 2U);
  Strings const t = traces();
  ASSERT_EQ(t.size(), 5U);
  EXPECT_EQ(t[4], "New avgTemp = 21");
  // Only the second reading shows up. The one at start-up set the average but was not published,
  // so the maximum carries time 1, not 0.
  EXPECT_EQ(s.log->whats(),
            (Strings{"temperature=" + text(r->avgTemp().value()), "hwStatus=1",
                     "maxTemperature=" + text(r->avgTemp().value()), "maxTemperatureTime=1"}));
  EXPECT_EQ(r->clock()->timeMin(), 2.0);
}

TEST_F(TempReading, MaximumIsRewrittenOnATieAndKeptWhenHigher) {
  struct Case {
    // A maximum equal to the reading is written again with the new time, one just 1e-9 higher
    // stays, and minus infinity gives way to any plausible reading.
    double presetMax;
    bool written;
  } const cases[] = {{kBase, true}, {kBase + 1e-9, false}, {-kInf, true}};
  // Started without sensors, so that each case can add its own input and be read at once, at time
  // 0.
  Kiv::Ptr<TempCtrl> const ctrl = start();
  U8 input = 0;
  for (auto const& c : cases) {
    SCOPED_TRACE(c.presetMax);
    Sensor s = newSensor(input);
    s.status->maxTemperatureIs(Units::Celsius(c.presetMax));
    // A negative time cannot come from a reading here, so it shows whether the time was written.
    s.status->maxTemperatureTimeIs(-5.0);
    // The presets above are logged as well and would spoil the count of calls.
    s.log->calls.clear();
    // The bytes must be in place before the record is added, because adding it triggers the
    // reading.
    rawIs(input, kHi, kLo);
    config->tempSensorIs(s.record);  // a sensor added later publishes its first reading at once
    EXPECT_EQ(s.status->temperature().value(), kBase);
    EXPECT_EQ(s.status->maxTemperature().value(), c.written ? kBase : c.presetMax);
    EXPECT_EQ(s.status->maxTemperatureTime(), c.written ? 0.0 : -5.0);
    // Temperature and health are written in each case; the maximum and its time make it four.
    EXPECT_EQ(s.log->calls.size(), c.written ? 4U : 2U);
    ++input;
  }
}

TEST_F(TempReading, WindowLimitsArePublishedAndJustOutsideIsNot) {
  struct Case {
    double avg;
    TempSensorStatus::HwStatus health;
    double published;
  } const cases[] = {
      {-40.0, TempSensorStatus::hwStatusPlausible, -40.0},
      {140.0, TempSensorStatus::hwStatusPlausible, 140.0},
      {140.001, TempSensorStatus::hwStatusImplausible, -kInf},
      {-40.001, TempSensorStatus::hwStatusImplausible, -kInf},
  };
  Kiv::Ptr<TempCtrl> const ctrl = start();
  U8 input = 0;
  for (auto const& c : cases) {
    SCOPED_TRACE(c.avg);
    // The first reading becomes the average unsmoothed, so the offset alone sets it: for 140 it is
    // 140 - 23.792 = 116.208.
    Sensor const s = newSensor(input, c.avg - kBase);
    rawIs(input, kHi, kLo);
    config->tempSensorIs(s.record);
    ASSERT_NEAR(ctrl->temp(Sb820TempInput(input))->avgTemp().value(), c.avg, 1e-9);
    // A single average outside the window is enough for implausible; unlike missing data, it is
    // not tolerated for two passes.
    EXPECT_EQ(s.status->hwStatus(), c.health);
    EXPECT_EQ(s.status->temperature().value(), c.published);  // the limits exactly
    ++input;
  }
}

TEST_F(TempReading, WithoutStatusRecordReadingsAreSmoothedButNotPublished) {
  addSensor(0, 0.0, false);
  Kiv::Ptr<TempCtrl> const ctrl = start();
  EXPECT_EQ(traces()[1], "no status record for input 0: its readings are not published");
  // 255.4 degrees, far outside the window, but the average only climbs towards it: after five
  // passes it is near 118.6, still below 140.
  rawIs(0, 0xFF, 0xFF);
  runUntil(5.0);
  auto const r = ctrl->temp(Sb820TempInput(0));
  // The set-up's reading and the five passes from 1 to 5 seconds.
  EXPECT_EQ(r->tempReads(), 6U);
  EXPECT_GT(r->avgTemp().value(), kBase);
  EXPECT_EQ(r->invalidTempReads(), 0U);
  EXPECT_EQ(r->clock()->timeMin(), 6.0);
}

TEST_F(TempReading, AverageStartsAgainAfterANonFiniteOffset) {
  Sensor const s = addSensor(0);
  Kiv::Ptr<TempCtrl> const ctrl = start();
  // NaN passes through the sum into the average, which then fails the window check.
  s.record->offsetIs(Units::Celsius(std::numeric_limits<double>::quiet_NaN()));
  runUntil(1.0);
  EXPECT_EQ(s.status->hwStatus(), TempSensorStatus::hwStatusImplausible);
  s.record->offsetIs(Units::Celsius(0.0));
  traces();
  runUntil(2.0);
  // Any mix with NaN stays NaN, so the next finite reading has to replace the average instead of
  // being smoothed into it.
  EXPECT_EQ(traces().back(), "Initialize avgTemp");
  EXPECT_EQ(s.status->hwStatus(), TempSensorStatus::hwStatusPlausible);
  EXPECT_EQ(s.status->temperature().value(), kBase);
}

TEST_F(TempReading, DiagnosticsModeDoesNotStopReadings) {
  addSensor(0);
  Kiv::Ptr<TempCtrl> const ctrl = start();
  accesses();
  config->opModeIs(1);
  // Passes at 1 and 2 seconds, both after the mode change.
  runUntil(2.0);
  EXPECT_EQ(accesses(), (Strings{"r1173", "r1174", "r1173", "r1174"}));
}

TEST_F(TempReading, ThrowingReadReachesTheLoopAndTheNextPassStillComes) {
  addSensor(0);
  Kiv::Ptr<TempCtrl> const ctrl = start();
  chip->faultIs(Fru::Access::read, Constants::tempLoOffset(0), Fru::RegisterFile::Fault::throws);
  runUntil(1.0);
  // The exception does not leave runUntil(); the activity manager catches and counts it.
  EXPECT_EQ(Kiv::activityManager()->callbackErrors(), 1U);
  chip->faultIs(Fru::Access::read, Constants::tempLoOffset(0), Fru::RegisterFile::Fault::none);
  accesses();
  runUntil(2.0);
  // This read shows that the clock was armed again although the pass before it threw.
  EXPECT_EQ(accesses(), (Strings{"r1173", "r1174"}));
  // The set-up's reading and the one at 2 seconds; the pass that threw is not counted.
  EXPECT_EQ(ctrl->temp(Sb820TempInput(0))->tempReads(), 2U);
}

}  // namespace
}  // namespace TempTest
