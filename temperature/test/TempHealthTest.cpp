// Health and back-off on the running controller: implausible passes, the
// slow poll of a failed sensor and its recovery, the 8-bit run count, and
// passes without data (zero bytes or failed reads) once data has come.
#include <cmath>

#include "temperature/test/TempTestSupport.h"

namespace TempTest {
namespace {

using TempHealth = Fixture;

TEST_F(TempHealth, SensorThatStopsDeliveringDataIsJudgedImplausibleFromTheThirdPass) {
  Sensor const dead = addSensor(0);  // delivers data, then only zeros
  Sensor const never = newSensor(1);
  config->tempSensorIs(never.record);  // zeros from the start
  Kiv::Ptr<TempCtrl> const ctrl = start();
  auto const r = ctrl->temp(Sb820TempInput(0));
  auto const rNever = ctrl->temp(Sb820TempInput(1));
  runUntil(1.0);
  ASSERT_EQ(dead.status->hwStatus(), TempSensorStatus::hwStatusPlausible);
  double const avg = r->avgTemp().value();
  traces();

  std::string const good = text(Sb820::smoothedTemperature(avg, kBase));
  Strings const implausible = {"hwStatus=2", "temperature=-inf"};
  struct Step {
    double t;
    bool data;
    Strings published;
    char const* trace;  // the no-data judgement, if any
    double next;
    U32 invalid;
  } const steps[] = {
      {2.0, false, {}, nullptr, 3.0, 0},
      {3.0, false, {}, nullptr, 4.0, 0},
      {4.0, false, implausible, "no data from input 0 for 3 passes: reading judged implausible", 5.0, 1},
      {5.0, false, implausible, "no data from input 0 for 4 passes: reading judged implausible", 6.0, 2},
      {6.0,
       false,
       {"hwStatus=2", "temperature=-inf", "hwStatus=3"},
       "no data from input 0 for 5 passes: reading judged implausible",
       126.0,
       3},
      {126.0,
       true,
       {"temperature=" + good, "hwStatus=1", "maxTemperature=" + good, "maxTemperatureTime=126"},
       nullptr,
       127.0,
       3},
      {127.0, false, {}, nullptr, 128.0, 3},  // data ended the run: it starts again
  };
  for (auto const& step : steps) {
    SCOPED_TRACE(step.t);
    rawIs(0, step.data ? kHi : 0, step.data ? kLo : 0);
    dead.log->calls.clear();
    double const avgBefore = r->avgTemp().value();
    U64 const readsBefore = r->tempReads();
    runUntil(step.t);
    EXPECT_EQ(dead.log->whats(), step.published);
    for (auto const& c : dead.log->calls) EXPECT_EQ(c.t, step.t);
    Strings judged;
    for (auto const& m : traces()) {
      if (m.rfind("no data", 0) == 0) judged.push_back(m);
    }
    EXPECT_EQ(judged, step.trace ? Strings{step.trace} : Strings{});
    EXPECT_EQ(r->clock()->timeMin(), step.next);
    EXPECT_EQ(r->invalidTempReads(), step.invalid);
    // A pass without data leaves the average and the read count alone.
    EXPECT_EQ(r->tempReads(), readsBefore + (step.data ? 1U : 0U));
    if (!step.data) {
      EXPECT_EQ(r->avgTemp().value(), avgBefore);
    }

    // Never had data: the zeros stay "not converted yet".
    EXPECT_TRUE(never.log->calls.empty());
    EXPECT_EQ(rNever->clock()->timeMin(), step.t + 1.0);
    EXPECT_EQ(rNever->tempReads(), 0U);
    EXPECT_EQ(rNever->consecInvalidTempReads(), 0U);
  }
}

TEST_F(TempHealth, ImplausiblePassesBackOffAndRecover) {
  Sensor const s = addSensor(0);
  rawIs(0, 0xFF, 0xFF);  // 255.4 degrees: an open diode
  Kiv::Ptr<TempCtrl> const ctrl = start();
  auto const r = ctrl->temp(Sb820TempInput(0));
  runUntil(130.0);
  EXPECT_EQ(s.log->healthByPass(), (Strings{"1:2", "2:2", "3:2,3", "123:2,3"}));
  EXPECT_EQ(s.log->calls[0].what, "hwStatus=2");
  EXPECT_EQ(s.log->calls[1].what, "temperature=-inf");
  EXPECT_EQ(s.status->maxTemperature().value(), -kInf);  // never written for an implausible value
  EXPECT_EQ(r->clock()->timeMin(), 243.0);

  // A good reading again: the average needs a few slow passes to come back
  // into the window; the first plausible one resumes the one-second rhythm.
  rawIs(0, kHi, kLo);
  U32 const invalidBefore = r->invalidTempReads();
  while (s.status->hwStatus() != TempSensorStatus::hwStatusPlausible) runUntil(r->clock()->timeMin());
  double const recovered = Kiv::now();
  EXPECT_EQ(std::fmod(recovered - 3.0, 120.0), 0.0);
  EXPECT_EQ(r->consecInvalidTempReads(), 0U);
  EXPECT_EQ(r->clock()->timeMin(), recovered + 1.0);
  EXPECT_GT(r->invalidTempReads(), invalidBefore);        // it keeps counting across recoveries
  EXPECT_EQ(r->invalidTempReads(), r->tempReads() - 2U);  // all but the first reading and the recovery
}

TEST_F(TempHealth, ConsecutiveCountWrapsAfter255) {
  Sensor const s = addSensor(0);
  rawIs(0, 0x00, 0x01);  // -273.99 degrees: a shorted diode
  Kiv::Ptr<TempCtrl> const ctrl = start();
  auto const r = ctrl->temp(Sb820TempInput(0));
  // Passes 1 to 3 a second apart, then every 120 seconds: pass 255 at 30243.
  runUntil(3.0 + 120.0 * 252);
  ASSERT_EQ(r->consecInvalidTempReads(), 255U);
  s.log->calls.clear();
  runUntil(3.0 + 120.0 * 253 + 3.0);
  EXPECT_EQ(s.log->healthByPass(), (Strings{"30363:2", "30364:2", "30365:2", "30366:2,3"}));
  EXPECT_EQ(r->consecInvalidTempReads(), 3U);
  EXPECT_EQ(r->invalidTempReads(), 259U);
  EXPECT_EQ(r->clock()->timeMin(), 30366.0 + 120.0);
}

// A byte read that fails (returns false) leaves a pass without data: nothing
// converted, nothing published, counted like two zero bytes; both bytes are
// still read. Whichever byte fails, the run of such passes turns into
// implausible from the third, and a good pass ends it.
TEST_F(TempHealth, FailedByteReadIsAPassWithoutData) {
  // Input 0's low byte fails, input 1's high byte.
  Sensor const sensors[] = {addSensor(0), addSensor(1)};
  U32 const failing[] = {Constants::tempLoOffset(0), Constants::tempLoOffset(1) + 1U};
  Kiv::Ptr<TempCtrl> const ctrl = start();
  runUntil(1.0);
  double avg[2];
  for (U8 i : {0, 1}) {
    ASSERT_EQ(sensors[i].status->hwStatus(), TempSensorStatus::hwStatusPlausible);
    avg[i] = ctrl->temp(Sb820TempInput(i))->avgTemp().value();
    sensors[i].log->calls.clear();
    chip->faultIs(Fru::Access::read, failing[i], Fru::RegisterFile::Fault::fail);
  }
  traces();
  accesses();
  runUntil(3.0);  // two passes: tolerated, nothing published
  EXPECT_EQ(accesses(), (Strings{"r1173", "r1174", "r1177", "r1178", "r1173", "r1174", "r1177", "r1178"}));
  Strings failedTraces;
  for (auto const& m : traces()) {
    if (m.find("failed") != std::string::npos) failedTraces.push_back(m);
  }
  Strings const onePass = {"reading input 0 failed: a pass without data",
                           "reading input 1 failed: a pass without data"};
  Strings twoPasses = onePass;
  twoPasses.insert(twoPasses.end(), onePass.begin(), onePass.end());
  EXPECT_EQ(failedTraces, twoPasses);
  for (U8 i : {0, 1}) EXPECT_TRUE(sensors[i].log->calls.empty()) << int(i);
  runUntil(4.0);
  for (U8 i : {0, 1}) {
    SCOPED_TRACE(int(i));
    auto const r = ctrl->temp(Sb820TempInput(i));
    EXPECT_EQ(sensors[i].log->whats(), (Strings{"hwStatus=2", "temperature=-inf"}));
    EXPECT_EQ(r->avgTemp().value(), avg[i]);
    EXPECT_EQ(r->tempReads(), 2U);  // the set-up's reading and the one at 1 s
  }
  runUntil(6.0);
  for (U8 i : {0, 1}) {
    SCOPED_TRACE(int(i));
    EXPECT_EQ(sensors[i].status->hwStatus(), TempSensorStatus::hwStatusFailed);
    EXPECT_EQ(ctrl->temp(Sb820TempInput(i))->clock()->timeMin(),
              6.0 + TempCtrl::KivTemp::kFailedPollInterval);
    chip->faultIs(Fru::Access::read, failing[i], Fru::RegisterFile::Fault::none);
  }
  runUntil(6.0 + TempCtrl::KivTemp::kFailedPollInterval);
  for (U8 i : {0, 1}) {
    EXPECT_EQ(sensors[i].status->hwStatus(), TempSensorStatus::hwStatusPlausible) << int(i);
    EXPECT_EQ(ctrl->temp(Sb820TempInput(i))->tempReads(), 3U) << int(i);
  }
}

}  // namespace
}  // namespace TempTest
