// The temperature controller end to end on a recording register file and the
// virtual clock: construction order, the reading pass, health and back-off,
// sensors coming and going, and the cases without hardware or status record.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "common/test/AgentFixture.h"
#include "environment/TempSensorConfig.h"
#include "environment/TempSensorStatus.h"
#include "fru/Ham.h"
#include "fru/RegisterFile.h"
#include "hal/Constants.h"
#include "hardware/Sb820Config.h"
#include "kiv/ActivityManager.h"
#include "kiv/Exception.h"
#include "kiv/Strep.h"
#include "kiv/TypeRegistry.h"
#include "temperature/KivTemp.h"
#include "temperature/TempConversion.h"
#include "temperature/TempCtrl.h"

namespace {

using Environment::Temperature::TempSensorConfig;
using Environment::Temperature::TempSensorStatus;
using HalSb820::Constants;
using Hardware::Sb820::Sb820Config;
using Hardware::Sb820::Sb820TempInput;
using Hardware::Sb820::Sb820TempSensor;
using Sb820::TempCtrl;

constexpr double kInf = std::numeric_limits<double>::infinity();
// What inputs read in these tests unless a test says otherwise: 0x9000,
// 23.792 degrees at calibration 0.
constexpr U8 kHi = 0x90;
constexpr U8 kLo = 0x00;
// The text form of this value is 23.792, but the double need not be exactly that. Tests that
// compare numbers therefore use kBase, and tests that compare messages or logged calls use the
// literal text.
double const kBase = getTemp(kHi, kLo, 0);

// Expected strings are built with the framework's own conversion, so they match logged values
// digit for digit.
std::string text(double v) { return Kiv::valueToStrep(v); }

// The function that writes a trace message, known by a fragment of its text.
std::string writerOf(std::string const& message) {
  struct Writer {
    char const* fragment;
    char const* function;
  } const writers[] = {
      {"init'd", "handleInitialized"},
      {"calibration not read", "handleInitialized"},
      {"its readings wait", "handleInitialized"},
      {"thermal sensing not programmed", "handleInitialized"},
      {"no status record", "handleInitialized"},
      {"handling temp time", "handleTime"},
  };
  // The first fragment found decides. The match is case-sensitive, so "init'd" catches both the
  // local and the parent message but not "Initialize avgTemp", which falls through to the default.
  // A new message written outside doSetSensorStatusFromHardware needs an entry in the table, or
  // the check in traces() fails.
  for (auto const& w : writers) {
    if (message.find(w.fragment) != std::string::npos) return w.function;
  }
  return "doSetSensorStatusFromHardware";
}

// Logs every setter call on one status record as "attr=value", with the time.
class StatusLog : public TempSensorStatus::NotifieeConst {
 public:
  struct Call {
    double t;
    std::string what;
  };
  // Logging starts here, so values a test presets on the record afterwards are logged as well.
  // Such a test clears calls before the part it wants to observe.
  explicit StatusLog(Kiv::Ptr<TempSensorStatus> const& status) {
    notifierIs(status);
    isRegisteredNotifieeIs(true);
    hasNotificationActiveIs(true);
  }
  // A setter call is logged even when it writes the value already there: a sensor judged
  // implausible on two passes running gives "hwStatus=2" twice. The tests rely on this to see what
  // each pass writes, not just what changes.
  void onTemperature() override { add("temperature=" + text(notifier()->temperature().value())); }
  void onHwStatus() override { add("hwStatus=" + std::to_string(notifier()->hwStatus())); }
  void onMaxTemperature() override { add("maxTemperature=" + text(notifier()->maxTemperature().value())); }
  void onMaxTemperatureTime() override {
    add("maxTemperatureTime=" + text(notifier()->maxTemperatureTime()));
  }

  std::vector<std::string> whats() const {
    std::vector<std::string> out;
    for (auto const& c : calls) out.push_back(c.what);
    return out;
  }
  // The hwStatus values written, one string per pass time: "1:2", "3:2,3".
  std::vector<std::string> healthByPass() const {
    std::vector<std::string> out;
    // Virtual time starts at 0, so -1 equals no logged time and the first health value opens an
    // entry of its own.
    double last = -1.0;
    for (auto const& c : calls) {
      if (c.what.rfind("hwStatus=", 0) != 0) continue;
      // The prefix "hwStatus=" is 9 characters long, so the rest is the number.
      std::string const value = c.what.substr(9);
      if (c.t != last) {
        out.push_back(text(c.t) + ":" + value);
        last = c.t;
      } else {
        out.back() += "," + value;
      }
    }
    return out;
  }
  std::vector<Call> calls;

 private:
  void add(std::string what) { calls.push_back({Kiv::now(), std::move(what)}); }
};

// The status and the log are null for a sensor made without a status record. The log is held here
// so that it goes on listening for as long as the test keeps the sensor.
struct Sensor {
  Kiv::Ptr<Sb820TempSensor> record;
  Kiv::Ptr<TempSensorStatus> status;
  Kiv::Ptr<StatusLog> log;
};

class TempCtrlTest : public Sb820::Testing::AgentFixture {
 protected:
  void SetUp() override {
    AgentFixture::SetUp();
    // Puts the recording register file behind the configuration, so what the controller reads and
    // writes can be checked as a list of accesses. A test without hardware takes this object out
    // again.
    config->hamIs(Kiv::make<Fru::Ham>("ham", chip));
  }

  // A sensor record with its environment records (the status one optional),
  // not yet in the configuration.
  static Sensor newSensor(U8 input, double offset = 0.0, bool withStatus = true) {
    Sensor s;
    s.record = Kiv::make<Sb820TempSensor>(Kiv::Name("sensor" + std::to_string(input)), Sb820TempInput(input));
    s.record->offsetIs(Units::Celsius(offset));
    s.record->envConfigIs(Kiv::make<TempSensorConfig>("config" + std::to_string(input)));
    if (withStatus) {
      s.status = Kiv::make<TempSensorStatus>("status" + std::to_string(input));
      s.record->envStatusIs(s.status);
      s.log = Kiv::make<StatusLog>(s.status);
    }
    return s;
  }
  Sensor addSensor(U8 input, double offset = 0.0, bool withStatus = true) {
    Sensor s = newSensor(input, offset, withStatus);
    // The bytes must be in place before the record joins the configuration: a running controller
    // reads a new sensor at once, and with zeros in the registers that first reading would count
    // as no data.
    rawIs(input, kHi, kLo);
    config->tempSensorIs(s.record);
    return s;
  }
  // The low byte sits at the input's offset and the high byte right after it. Offsets lie 4 apart:
  // input 0 uses 1173 and 1174, input 1 uses 1177 and 1178, input 2 uses 1181 and 1182. Bytes set
  // this way do not appear in the list of accesses.
  void rawIs(U8 input, U8 hi, U8 lo) {
    chip->byteIs(Constants::tempLoOffset(input), lo);
    chip->byteIs(Constants::tempLoOffset(input) + 1U, hi);
  }
  // The first argument is the activity, null here, so reactions to the configuration happen during
  // the call that changes it and tests can check the result without running the clock. The caller
  // must hold the returned pointer, since the controller stops reacting once it is released.
  Kiv::Ptr<TempCtrl> start() { return TempCtrl::TempCtrlIs(nullptr, config); }

  // The chip's accesses as "r<offset>" and "w<offset>=<value>", then cleared
  // (in place of the platform fixture's list of accesses).
  std::vector<std::string> accesses() {
    std::vector<std::string> out;
    for (auto const& a : chip->accesses()) {
      std::string s = (a.kind == Fru::Access::read    ? "r"
                       : a.kind == Fru::Access::write ? "w"
                                                      : "aux") +
                      std::to_string(a.offset);
      if (a.kind != Fru::Access::read) s += "=" + std::to_string(a.value);
      out.push_back(s);
    }
    chip->accessesClear();
    return out;
  }
  // The functions the trace messages so far name.
  std::vector<std::string> traceFunctions() const {
    // Leaves the records in place, so it has to be called before traces(), which clears them.
    std::vector<std::string> out;
    for (auto const& r : sink->records) out.push_back(r.function);
    return out;
  }
  // The trace messages so far, then cleared. Each one must be a level-9
  // message of the agent's facility, named after the function that writes it.
  std::vector<std::string> traces() {
    for (auto const& r : sink->records) {
      EXPECT_EQ(r.level, 9) << r.message;
      EXPECT_EQ(r.module, "Sb820Agent") << r.message;
      EXPECT_EQ(r.function, writerOf(r.message)) << r.message;
    }
    std::vector<std::string> out = sink->messages();
    sink->records.clear();
    return out;
  }

  Kiv::Ptr<Sb820Config> config = Kiv::make<Sb820Config>("sb820");
};

using Strings = std::vector<std::string>;
// The four writes that program thermal sensing, in the order they must appear. They come once per
// controller, after the sensors present at construction have been set up.
Strings const kThermalSetUp = {"w1169=85", "w1170=1", "w1254=2", "w1256=3"};

TEST_F(TempCtrlTest, ConstructionSetsSensorsUpBeforeTheThermalSetUp) {
  struct Case {
    char const* name;
    std::vector<U8> inputs;
    Strings accesses;
    Strings traces;
  } const cases[] = {
      {"no sensors", {}, kThermalSetUp, {"Parent TempCtrl init'd"}},
      {"inputs 0 and 1",
       {0, 1},
       {"r1258", "r1173", "r1174", "r1258", "r1177", "r1178", "w1169=85", "w1170=1", "w1254=2", "w1256=3"},
       {"local TempCtrl init'd 0", "set sensor status from HW 0", "sensor offset = 0", "baseTemp = 23.792",
        "Initialize avgTemp", "local TempCtrl init'd 1", "set sensor status from HW 1", "sensor offset = 0",
        "baseTemp = 23.792", "Initialize avgTemp", "Parent TempCtrl init'd"}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one configuration, so the sensors of the previous case are taken out first.
    // The previous controller went away at the end of its loop round and no longer reacts to this.
    config->tempSensorAllIs({});
    std::vector<Sensor> sensors;
    for (U8 input : c.inputs) sensors.push_back(addSensor(input));
    // Drops whatever the preparation left behind, so that the lists below hold the construction
    // alone.
    chip->accessesClear();
    traces();

    Kiv::Ptr<TempCtrl> const ctrl = start();
    EXPECT_EQ(accesses(), c.accesses);
    EXPECT_EQ(traceFunctions().front(), "handleInitialized");
    EXPECT_EQ(traces(), c.traces);
    EXPECT_TRUE(ctrl->initialized());
    EXPECT_TRUE(ctrl->hasNotificationActive());
    ASSERT_EQ(ctrl->temp().size(), c.inputs.size());
    for (auto const& s : sensors) {
      auto const reactor = ctrl->temp(s.record->tempInput());
      ASSERT_TRUE(reactor);
      // The first reading counted and started the average, but published
      // nothing: the controller was not initialized yet.
      EXPECT_TRUE(reactor->initialized());
      EXPECT_EQ(reactor->tempReads(), 1U);
      EXPECT_EQ(reactor->avgTemp().value(), kBase);
      // The set-up arms the clock one second ahead, so the first regular pass comes at 1 s and not
      // immediately.
      EXPECT_EQ(reactor->clock()->timeMin(), Kiv::now() + 1.0);
      EXPECT_TRUE(s.log->calls.empty());
      EXPECT_TRUE(reactor->tempEnvConfig());
      EXPECT_EQ(reactor->tempEnvStatus(), s.status);
    }
  }
}

TEST_F(TempCtrlTest, FieldsStartAtTheirInitialValues) {
  Sensor const s = newSensor(4);
  // The set-up runs its reading pass here too, but zeros are not converted. The average stays at
  // negative infinity and the read count at 0, which is how the initial values remain visible
  // after construction.
  config->tempSensorIs(s.record);  // both registers 0: no data yet
  Kiv::Ptr<TempCtrl> const ctrl = start();
  auto const r = ctrl->temp(Sb820TempInput(4));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->fwkKey(), Sb820TempInput(4));
  EXPECT_EQ(r->tempCtrl(), ctrl.ptr());
  EXPECT_EQ(r->avgTemp().value(), -kInf);
  EXPECT_EQ(r->tempReads(), 0U);
  EXPECT_EQ(r->invalidTempReads(), 0U);
  EXPECT_EQ(r->consecInvalidTempReads(), 0U);
  EXPECT_EQ(r->initRetries(), 0U);
  EXPECT_FALSE(r->sensorFailed());
  EXPECT_EQ(r->sensorTemperature().value(), -kInf);
  EXPECT_TRUE(ctrl->constants());
}

TEST_F(TempCtrlTest, CalibrationKeepsTheLowSevenBitsAndScalesTheReading) {
  chip->byteIs(Constants::voltageCalibrationAddr(), 0xC5);
  Sensor const s = addSensor(0);
  Kiv::Ptr<TempCtrl> const ctrl = start();
  // 0xC5 with the top bit dropped is 0x45, or 69. Read as a signed 7-bit number that is 69 - 128 =
  // -59, the value named below.
  EXPECT_EQ(ctrl->constants()->voltageCalibration(), 0x45);
  // The reading taken during construction is not published, so the status record gets its first
  // temperature at 1 s. Both readings are the same, so smoothing does not move the value beyond
  // the tolerance.
  runUntil(1.0);
  EXPECT_NEAR(s.status->temperature().value(), getTemp(kHi, kLo, 0x45), 1e-9);  // c = -59
}

TEST_F(TempCtrlTest, NoDataYetOnlyRearmsTheClock) {
  Sensor const s = newSensor(0);
  config->tempSensorIs(s.record);
  Kiv::Ptr<TempCtrl> const ctrl = start();
  traces();
  accesses();
  runUntil(1.0);
  EXPECT_EQ(traceFunctions(), (Strings{"handleTime", "doSetSensorStatusFromHardware"}));
  EXPECT_EQ(traces(), (Strings{"handling temp time 0", "set sensor status from HW 0"}));
  // The calibration register 1258 is missing from the list: it was read during the set-up, and a
  // normal pass reads only the low and the high byte.
  EXPECT_EQ(accesses(), (Strings{"r1173", "r1174"}));
  auto const r = ctrl->temp(Sb820TempInput(0));
  EXPECT_EQ(r->tempReads(), 0U);
  EXPECT_EQ(r->clock()->timeMin(), 2.0);
  EXPECT_TRUE(s.log->calls.empty());
}

// Two sensors run side by side to show that zeros mean different things. One had data before and
// is judged from the third empty pass on, the other never had any and is polled every second
// without a verdict.
TEST_F(TempCtrlTest, SensorThatStopsDeliveringDataIsJudgedImplausibleFromTheThirdPass) {
  Sensor const dead = addSensor(0);  // delivers data, then only zeros
  Sensor const never = newSensor(1);
  config->tempSensorIs(never.record);  // zeros from the start
  Kiv::Ptr<TempCtrl> const ctrl = start();
  auto const r = ctrl->temp(Sb820TempInput(0));
  auto const rNever = ctrl->temp(Sb820TempInput(1));
  runUntil(1.0);
  ASSERT_EQ(dead.status->hwStatus(), TempSensorStatus::hwStatusPlausible);
  // Taken before the data stops. Passes without data leave the average alone, so this is still the
  // value that the good reading at 126 s is smoothed with.
  double const avg = r->avgTemp().value();
  traces();

  std::string const good = text(Sb820::smoothedTemperature(avg, kBase));
  Strings const implausible = {"hwStatus=2", "temperature=-inf"};
  // One row per pass of the first sensor. The passes at 2 and 3 s are tolerated, those at 4, 5 and
  // 6 s are rejected, and the third rejection marks the sensor as failed and moves the next pass
  // from 7 to 126 s. The good reading there restores the one-second rhythm, while the total of 3
  // rejections stays.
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
    // Set before the clock moves, since the pass at step.t reads the registers while runUntil is
    // running.
    rawIs(0, step.data ? kHi : 0, step.data ? kLo : 0);
    dead.log->calls.clear();
    double const avgBefore = r->avgTemp().value();
    U64 const readsBefore = r->tempReads();
    runUntil(step.t);
    EXPECT_EQ(dead.log->whats(), step.published);
    for (auto const& c : dead.log->calls) EXPECT_EQ(c.t, step.t);
    Strings judged;
    // The second sensor's messages are in the same trace, and between 6 and 126 s it is polled 120
    // times. Only the messages that begin with "no data" matter here.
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
    // Its clock keeps to one second even while the first sensor is backed off, so the period
    // belongs to each sensor and not to the controller.
    EXPECT_EQ(rNever->clock()->timeMin(), step.t + 1.0);
    EXPECT_EQ(rNever->tempReads(), 0U);
    EXPECT_EQ(rNever->consecInvalidTempReads(), 0U);
  }
}

TEST_F(TempCtrlTest, PublishesTheSmoothedTemperatureAndTheMaximum) {
  // The offset brings the first reading to 20.0; ten more degrees in the
  // next reading move the average by one.
  Sensor const s = addSensor(0, 20.0 - kBase);
  Kiv::Ptr<TempCtrl> const ctrl = start();
  traces();
  // A changed offset is used by the next pass without a new set-up. The average goes from 20 to 20
  // + (30 - 20) / 10 = 21, so a new reading has a weight of one tenth.
  s.record->offsetIs(Units::Celsius(30.0 - kBase));
  runUntil(1.0);
  auto const r = ctrl->temp(Sb820TempInput(0));
  EXPECT_NEAR(r->avgTemp().value(), 21.0, 1e-9);
  EXPECT_EQ(r->tempReads(), 2U);
  Strings const t = traces();
  // The set-up's messages were dropped above, so these five belong to the pass at 1 s, and the
  // last one reports the new average.
  ASSERT_EQ(t.size(), 5U);
  EXPECT_EQ(t[4], "New avgTemp = 21");
  // The order matters: the temperature is written before the health, and the maximum follows with
  // its time only when the average reaches it.
  EXPECT_EQ(s.log->whats(),
            (Strings{"temperature=" + text(r->avgTemp().value()), "hwStatus=1",
                     "maxTemperature=" + text(r->avgTemp().value()), "maxTemperatureTime=1"}));
  EXPECT_EQ(r->clock()->timeMin(), 2.0);
}

TEST_F(TempCtrlTest, MaximumIsRewrittenOnATieAndKeptWhenHigher) {
  struct Case {
    double presetMax;
    // The new value replaces a maximum that is equal or lower, and a maximum only 1e-9 higher is
    // enough to keep the old one. Negative infinity stands for no maximum yet, so any plausible
    // value replaces it.
    bool written;
  } const cases[] = {{kBase, true}, {kBase + 1e-9, false}, {-kInf, true}};
  // Started before there are sensors, because only an initialized controller publishes a sensor's
  // first reading. Each case then takes an input of its own: a second record for the same input
  // would be bound to the existing reactor without a set-up reading.
  Kiv::Ptr<TempCtrl> const ctrl = start();
  U8 input = 0;
  for (auto const& c : cases) {
    SCOPED_TRACE(c.presetMax);
    Sensor s = newSensor(input);
    s.status->maxTemperatureIs(Units::Celsius(c.presetMax));
    // A time the clock never shows, so an untouched field can be told from one written at time 0.
    s.status->maxTemperatureTimeIs(-5.0);
    s.log->calls.clear();
    rawIs(input, kHi, kLo);
    config->tempSensorIs(s.record);  // a sensor added later publishes its first reading at once
    EXPECT_EQ(s.status->temperature().value(), kBase);
    EXPECT_EQ(s.status->maxTemperature().value(), c.written ? kBase : c.presetMax);
    EXPECT_EQ(s.status->maxTemperatureTime(), c.written ? 0.0 : -5.0);
    // Four calls are temperature, health, maximum and its time. Two are temperature and health
    // alone.
    EXPECT_EQ(s.log->calls.size(), c.written ? 4U : 2U);
    ++input;
  }
}

TEST_F(TempCtrlTest, WindowLimitsArePublishedAndJustOutsideIsNot) {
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
    // A first reading starts the average as it is, without smoothing, so the offset alone places
    // the average. For -40 it is -40 - 23.792 = -63.792 degrees.
    Sensor const s = newSensor(input, c.avg - kBase);
    rawIs(input, kHi, kLo);
    config->tempSensorIs(s.record);
    ASSERT_NEAR(ctrl->temp(Sb820TempInput(input))->avgTemp().value(), c.avg, 1e-9);
    EXPECT_EQ(s.status->hwStatus(), c.health);
    EXPECT_EQ(s.status->temperature().value(), c.published);  // the limits exactly
    ++input;
  }
}

TEST_F(TempCtrlTest, ImplausiblePassesBackOffAndRecover) {
  Sensor const s = addSensor(0);
  rawIs(0, 0xFF, 0xFF);  // 255.4 degrees: an open diode
  Kiv::Ptr<TempCtrl> const ctrl = start();
  auto const r = ctrl->temp(Sb820TempInput(0));
  runUntil(130.0);
  // The passes at 1, 2 and 3 s are rejected. The third in a row writes 2 and then 3 and puts the
  // next pass at 3 + 120 = 123 s, which is rejected again and leads to 243 s.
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
  // 963 - 3 = 960 is a multiple of 120: while the average was outside the window the slow rhythm
  // stayed, even though the raw readings were already good.
  EXPECT_EQ(std::fmod(recovered - 3.0, 120.0), 0.0);
  EXPECT_EQ(r->consecInvalidTempReads(), 0U);
  EXPECT_EQ(r->clock()->timeMin(), recovered + 1.0);
  EXPECT_GT(r->invalidTempReads(), invalidBefore);        // it keeps counting across recoveries
  // In numbers, 12 readings and 10 rejections. The set-up's reading is converted but not judged,
  // and the last one is accepted.
  EXPECT_EQ(r->invalidTempReads(), r->tempReads() - 2U);  // all but the first reading and the recovery
}

TEST_F(TempCtrlTest, ConsecutiveCountWrapsAfter255) {
  Sensor const s = addSensor(0);
  rawIs(0, 0x00, 0x01);  // -273.99 degrees: a shorted diode
  Kiv::Ptr<TempCtrl> const ctrl = start();
  auto const r = ctrl->temp(Sb820TempInput(0));
  // Passes 1 to 3 a second apart, then every 120 seconds: pass 255 at 30243.
  runUntil(3.0 + 120.0 * 252);
  ASSERT_EQ(r->consecInvalidTempReads(), 255U);
  s.log->calls.clear();
  runUntil(3.0 + 120.0 * 253 + 3.0);
  // Rejection 256 takes the 8-bit run from 255 to 0, so at 30363 s the sensor no longer counts as
  // failed and is polled again after one second. The run then climbs to 1, 2 and 3, and at 30366 s
  // the sensor fails again and returns to 120 seconds.
  EXPECT_EQ(s.log->healthByPass(), (Strings{"30363:2", "30364:2", "30365:2", "30366:2,3"}));
  EXPECT_EQ(r->consecInvalidTempReads(), 3U);
  // The total is wider than 8 bits and goes on counting: 255 rejections up to 30243 s and 4 more
  // after it.
  EXPECT_EQ(r->invalidTempReads(), 259U);
  EXPECT_EQ(r->clock()->timeMin(), 30366.0 + 120.0);
}

TEST_F(TempCtrlTest, SensorAddedLaterIsSetUpWithoutRepeatingTheThermalSetUp) {
  Kiv::Ptr<TempCtrl> const ctrl = start();
  EXPECT_EQ(accesses(), kThermalSetUp);
  runUntil(0.5);
  Sensor const s = addSensor(2);
  // One calibration read and one reading of input 2, without any of the four thermal writes. The
  // clock of this sensor starts at its own set-up, so its passes fall on 1.5, 2.5 and so on,
  // independent of other sensors.
  EXPECT_EQ(accesses(), (Strings{"r1258", "r1181", "r1182"}));
  EXPECT_EQ(s.log->whats(),
            (Strings{"temperature=23.792", "hwStatus=1", "maxTemperature=23.792", "maxTemperatureTime=0.5"}));
  EXPECT_EQ(ctrl->temp(Sb820TempInput(2))->clock()->timeMin(), 1.5);
}

TEST_F(TempCtrlTest, RemovedSensorStopsAndKeepsItsLastStatus) {
  Sensor const s = addSensor(0);
  addSensor(1);
  Kiv::Ptr<TempCtrl> const ctrl = start();
  runUntil(1.0);
  // Holding the reactor keeps the object alive after the controller has dropped it, so its state
  // after the removal can be checked.
  auto const removed = ctrl->temp(Sb820TempInput(0));
  double const last = s.status->temperature().value();
  accesses();
  s.log->calls.clear();

  EXPECT_EQ(config->tempSensorDel(Sb820TempInput(0)), s.record);
  EXPECT_FALSE(ctrl->temp(Sb820TempInput(0)));
  EXPECT_TRUE(removed->kivZombieReactors());
  EXPECT_FALSE(removed->hasNotificationActive());
  EXPECT_EQ(removed->tempCtrl(), nullptr);
  EXPECT_TRUE(accesses().empty());
  runUntil(5.0);
  // Four passes of input 1, at 2, 3, 4 and 5 s. Nothing is read for input 0, so its clock was
  // stopped together with the removal.
  EXPECT_EQ(accesses(), (Strings{"r1177", "r1178", "r1177", "r1178", "r1177", "r1178", "r1177", "r1178"}));
  EXPECT_TRUE(s.log->calls.empty());
  EXPECT_EQ(s.status->hwStatus(), TempSensorStatus::hwStatusPlausible);
  EXPECT_EQ(s.status->temperature().value(), last);

  // The input is already gone, so a second delete returns null and does not throw.
  EXPECT_EQ(ctrl->tempDel(Sb820TempInput(0)), nullptr);
  ctrl->tempDelAll();
  EXPECT_TRUE(ctrl->temp().empty());
  runUntil(10.0);
  EXPECT_TRUE(accesses().empty());
}

TEST_F(TempCtrlTest, NewRecordForTheSameInputRebindsAndKeepsTheAverage) {
  Sensor const first = addSensor(0);
  Kiv::Ptr<TempCtrl> const ctrl = start();
  runUntil(1.0);
  auto const r = ctrl->temp(Sb820TempInput(0));
  double const avg = r->avgTemp().value();
  accesses();
  traces();

  // Has the same input number as the first record, and that number is the key the controller looks
  // reactors up by. The registers keep their bytes, so only the offset of 10 degrees changes the
  // reading.
  Sensor const second = newSensor(0, 10.0);
  config->tempSensorIs(second.record);
  EXPECT_EQ(ctrl->temp(Sb820TempInput(0)), r);
  EXPECT_EQ(r->notifier(), second.record);
  EXPECT_TRUE(accesses().empty());  // no calibration read, no set-up
  EXPECT_TRUE(traces().empty());
  EXPECT_EQ(ctrl->tempIs(second.record), r);  // the same record: nothing changes

  runUntil(2.0);
  // The set-up's reading, the one at 1 s and this one: the count goes on because the reactor is
  // the same object. The average moves from 23.792 by a tenth of the 10 degrees, to about 24.792.
  EXPECT_EQ(r->tempReads(), 3U);
  EXPECT_NEAR(r->avgTemp().value(), Sb820::smoothedTemperature(avg, kBase + 10.0), 1e-9);
  EXPECT_EQ(r->tempEnvStatus(), first.status);  // the status reference stays
}

TEST_F(TempCtrlTest, DiagnosticsModeDoesNotStopReadings) {
  addSensor(0);
  Kiv::Ptr<TempCtrl> const ctrl = start();
  accesses();
  config->opModeIs(1);
  runUntil(2.0);
  EXPECT_EQ(accesses(), (Strings{"r1173", "r1174", "r1173", "r1174"}));
}

TEST_F(TempCtrlTest, SwitchedOffReadsNothingAndResumesWhenSwitchedOn) {
  addSensor(0);
  Kiv::Ptr<TempCtrl> const ctrl = start();
  auto const r = ctrl->temp(Sb820TempInput(0));
  accesses();
  // Switching the controller off has to reach the configuration reactor, each sensor, its
  // environment reactor and its clock. A clock left running would still read the chip.
  ctrl->hasNotificationActiveIs(false);
  EXPECT_FALSE(ctrl->sb820ConfigReactor()->hasNotificationActive());
  EXPECT_FALSE(r->hasNotificationActive());
  EXPECT_FALSE(r->tempEnvConfig()->hasNotificationActive());
  EXPECT_FALSE(r->clock()->hasNotificationActive());
  runUntil(5.5);
  addSensor(3);  // the configuration reactor is off too
  EXPECT_TRUE(accesses().empty());
  EXPECT_FALSE(ctrl->temp(Sb820TempInput(3)));

  ctrl->hasNotificationActiveIs(true);
  EXPECT_TRUE(r->clock()->hasNotificationActive());
  runUntil(6.5);
  // The expiries at 1 to 5 s that fell into the switched-off time are not made up for. One pass of
  // input 0 follows within a second of switching on.
  EXPECT_EQ(accesses(), (Strings{"r1173", "r1174"}));
}

TEST_F(TempCtrlTest, MisuseIsRefusedAndChangesNothing) {
  addSensor(0);
  Kiv::Ptr<TempCtrl> const ctrl = start();
  try {
    ctrl->tempIs(nullptr);
    ADD_FAILURE() << "no error";
  } catch (Kiv::RangeException const& e) {
    EXPECT_STREQ(e.what(), "null _temp parameter to mutator for Sb820::TempCtrl::temp not allowed\"");
  }
  EXPECT_EQ(ctrl->temp().size(), 1U);

  // Each set-up runs once.
  accesses();
  auto const sensor = ctrl->temp(Sb820TempInput(0));
  // Both set-up functions assert that they have not run yet. The assertion comes before any
  // access, so a second call leaves the chip as it was.
  for (auto const& setUpAgain : {std::function<void()>([&] { ctrl->handleInitialized(); }),
                                 std::function<void()>([&] { sensor->handleInitialized(); })}) {
    try {
      setUpAgain();
      ADD_FAILURE() << "no assertion";
    } catch (Kiv::AssertionFailure const& e) {
      EXPECT_EQ(e.text(), "!initialized()");
      EXPECT_EQ(e.module(), "Sb820Agent");
    }
  }
  EXPECT_TRUE(accesses().empty());
}

TEST_F(TempCtrlTest, ActivityReachesEveryReactorAndReadingsStillRun) {
  auto const activity = Kiv::make<Kiv::ActivityConfig>("temperature");
  addSensor(0);
  Kiv::Ptr<TempCtrl> const ctrl = TempCtrl::TempCtrlIs(activity, config);
  auto const r = ctrl->temp(Sb820TempInput(0));
  for (Kiv::NotifieeBase const* n : {static_cast<Kiv::NotifieeBase const*>(ctrl->sb820ConfigReactor().ptr()),
                                     static_cast<Kiv::NotifieeBase const*>(r.ptr()),
                                     static_cast<Kiv::NotifieeBase const*>(r->clock().ptr()),
                                     static_cast<Kiv::NotifieeBase const*>(r->tempEnvConfig().ptr())}) {
    EXPECT_EQ(n->kivFwkActivity(), activity);
  }
  accesses();
  runUntil(1.0);  // the expiry waits for the reactor's activity, then runs
  EXPECT_EQ(accesses(), (Strings{"r1173", "r1174"}));
  addSensor(1);
  // With an activity the reaction to the new sensor may have to wait for it, so the loop gets half
  // a second before the lookup. Without an activity the tests look the sensor up directly.
  runUntil(1.5);
  EXPECT_TRUE(ctrl->temp(Sb820TempInput(1)));

  // Clearing the activity reaches the clocks and also the sensor that was added after
  // construction.
  ctrl->kivFwkActivityIs(nullptr);
  EXPECT_EQ(r->clock()->kivFwkActivity(), nullptr);
  EXPECT_EQ(ctrl->temp(Sb820TempInput(1))->kivFwkActivity(), nullptr);
}

TEST_F(TempCtrlTest, AnotherConfigurationBringsItsOwnSensors) {
  addSensor(0);
  Kiv::Ptr<TempCtrl> const ctrl = start();
  auto const other = Kiv::make<Sb820Config>("other");
  other->hamIs(config->ham());
  Sensor const s1 = newSensor(1);
  rawIs(1, kHi, kLo);
  other->tempSensorIs(s1.record);
  accesses();

  // The old sensors go and those of the new configuration are set up within this call. The
  // controller is already initialized, so the first reading of input 1 is published at once.
  ctrl->sb820ConfigIs(other);
  EXPECT_EQ(ctrl->sb820Config(), other);
  EXPECT_FALSE(ctrl->temp(Sb820TempInput(0)));
  EXPECT_TRUE(ctrl->temp(Sb820TempInput(1)));
  EXPECT_EQ(accesses(), (Strings{"r1258", "r1177", "r1178"}));  // no thermal set-up again
  EXPECT_EQ(s1.status->hwStatus(), TempSensorStatus::hwStatusPlausible);

  // Without a configuration the sensors stay but reach no chip.
  EXPECT_TRUE(ctrl->sb820ConfigDel());
  EXPECT_EQ(ctrl->sb820Config(), nullptr);
  traces();
  runUntil(1.0);
  EXPECT_TRUE(accesses().empty());
  EXPECT_EQ(traces().back(), "no chip configuration: input 1 not read");

  // A new configuration reactor follows the configuration at once.
  ctrl->sb820ConfigIs(config);
  EXPECT_TRUE(ctrl->sb820ConfigReactor()->hasNotificationActive());
  EXPECT_FALSE(ctrl->temp(Sb820TempInput(1)));
  EXPECT_TRUE(ctrl->temp(Sb820TempInput(0)));
  addSensor(2);
  EXPECT_TRUE(ctrl->temp(Sb820TempInput(2)));
}

TEST_F(TempCtrlTest, WithoutHardwareNothingIsAccessedAndTheTraceSaysWhy) {
  // A configuration without ham: sensors are kept and polled, nothing is
  // read, and reading starts once the configuration has one, with the
  // calibration the set-up could not read.
  Kiv::Ptr<Fru::Ham> const ham = config->ham();
  config->hamIs(nullptr);
  // The record is added after the hardware object was taken out, so the set-up meets a
  // configuration without one. It still arms the clock, which lets reading start later without a
  // new set-up.
  Sensor const s = addSensor(0);
  Kiv::Ptr<TempCtrl> const ctrl = start();
  std::string const why = "no hardware access object in the chip configuration";
  EXPECT_EQ(traces(), (Strings{"local TempCtrl init'd 0", why + ": calibration not read for input 0",
                               "set sensor status from HW 0", why + ": input 0 not read",
                               "Parent TempCtrl init'd", why + ": thermal sensing not programmed"}));
  EXPECT_TRUE(ctrl->initialized());
  runUntil(1.0);
  EXPECT_EQ(traces(),
            (Strings{"handling temp time 0", "set sensor status from HW 0", why + ": input 0 not read"}));
  config->hamIs(ham);
  runUntil(2.0);
  // The calibration that the set-up could not read comes first, because the two bytes cannot be
  // converted without it. The converted reading is published in the same pass, since the
  // controller has long been initialized.
  EXPECT_EQ(accesses(), (Strings{"r1258", "r1173", "r1174"}));
  EXPECT_EQ(s.status->hwStatus(), TempSensorStatus::hwStatusPlausible);

  // No configuration at all.
  traces();
  Kiv::Ptr<TempCtrl> const bare = TempCtrl::TempCtrlIs(nullptr, nullptr);
  EXPECT_EQ(traces(),
            (Strings{"Parent TempCtrl init'd", "no chip configuration: thermal sensing not programmed"}));
  EXPECT_TRUE(bare->initialized());
  EXPECT_EQ(bare->sb820Config(), nullptr);
  EXPECT_EQ(bare->sb820ConfigReactor(), nullptr);
}

TEST_F(TempCtrlTest, WithoutStatusRecordReadingsAreSmoothedButNotPublished) {
  addSensor(0, 0.0, false);
  Kiv::Ptr<TempCtrl> const ctrl = start();
  EXPECT_EQ(traces()[1], "no status record for input 0: its readings are not published");
  rawIs(0, 0xFF, 0xFF);
  runUntil(5.0);
  auto const r = ctrl->temp(Sb820TempInput(0));
  // The set-up's reading and the passes at 1 to 5 s. Five readings near 255.4 lift the average
  // from 23.792 to about 118.6, which is still inside the window, and the clock keeps to one
  // second.
  EXPECT_EQ(r->tempReads(), 6U);
  EXPECT_GT(r->avgTemp().value(), kBase);
  EXPECT_EQ(r->invalidTempReads(), 0U);
  EXPECT_EQ(r->clock()->timeMin(), 6.0);
}

TEST_F(TempCtrlTest, AverageStartsAgainAfterANonFiniteOffset) {
  Sensor const s = addSensor(0);
  Kiv::Ptr<TempCtrl> const ctrl = start();
  // The average becomes NaN, which fails both window comparisons and is judged implausible.
  // Smoothing could not get rid of it, since any sum with a NaN is a NaN again.
  s.record->offsetIs(Units::Celsius(std::numeric_limits<double>::quiet_NaN()));
  runUntil(1.0);
  EXPECT_EQ(s.status->hwStatus(), TempSensorStatus::hwStatusImplausible);
  s.record->offsetIs(Units::Celsius(0.0));
  traces();
  runUntil(2.0);
  // A non-finite average is replaced by the next reading instead of being smoothed with it. That
  // is why the published value is exactly kBase and not something near it.
  EXPECT_EQ(traces().back(), "Initialize avgTemp");
  EXPECT_EQ(s.status->hwStatus(), TempSensorStatus::hwStatusPlausible);
  EXPECT_EQ(s.status->temperature().value(), kBase);
}

TEST_F(TempCtrlTest, ThrowingReadReachesTheLoopAndTheNextPassStillComes) {
  addSensor(0);
  Kiv::Ptr<TempCtrl> const ctrl = start();
  chip->faultIs(Fru::Access::read, Constants::tempLoOffset(0), Fru::RegisterFile::Fault::throws);
  runUntil(1.0);
  // The exception leaves the pass and is counted by the loop. The clock must be armed for 2 s all
  // the same, otherwise the sensor would never be read again.
  EXPECT_EQ(Kiv::activityManager()->callbackErrors(), 1U);
  chip->faultIs(Fru::Access::read, Constants::tempLoOffset(0), Fru::RegisterFile::Fault::none);
  accesses();
  runUntil(2.0);
  EXPECT_EQ(accesses(), (Strings{"r1173", "r1174"}));
  // The set-up's reading and the one at 2 s. The pass that threw is not counted.
  EXPECT_EQ(ctrl->temp(Sb820TempInput(0))->tempReads(), 2U);
}

// A byte read that fails (returns false) leaves a pass without data: nothing
// converted, nothing published, counted like two zero bytes; both bytes are
// still read. Whichever byte fails, the run of such passes turns into
// implausible from the third, and a good pass ends it.
TEST_F(TempCtrlTest, FailedByteReadIsAPassWithoutData) {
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
  // The bytes of input 0 are both read although its low byte fails first, and a failure of one
  // input does not keep the other from being read in the same second.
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
  // The passes at 4, 5 and 6 s are the three rejections that mark both sensors as failed, so the
  // next pass is due at 126 s.
  runUntil(6.0);
  for (U8 i : {0, 1}) {
    SCOPED_TRACE(int(i));
    EXPECT_EQ(sensors[i].status->hwStatus(), TempSensorStatus::hwStatusFailed);
    EXPECT_EQ(ctrl->temp(Sb820TempInput(i))->clock()->timeMin(), 6.0 + TempCtrl::KivTemp::kFailedPollInterval);
    chip->faultIs(Fru::Access::read, failing[i], Fru::RegisterFile::Fault::none);
  }
  runUntil(6.0 + TempCtrl::KivTemp::kFailedPollInterval);
  for (U8 i : {0, 1}) {
    EXPECT_EQ(sensors[i].status->hwStatus(), TempSensorStatus::hwStatusPlausible) << int(i);
    // Set-up, 1 s and 126 s. None of the five failed passes in between was counted as a reading.
    EXPECT_EQ(ctrl->temp(Sb820TempInput(i))->tempReads(), 3U) << int(i);
  }
}

// A calibration read that fails at set-up changes nothing and is tried again
// at the start of each pass; until one succeeds, the input is still read on
// its cadence but nothing is converted. Once read, passes are the normal two
// reads.
TEST_F(TempCtrlTest, FailedCalibrationReadIsRetriedAndNothingIsConvertedWithoutIt) {
  chip->byteIs(Constants::voltageCalibrationAddr(), 0x45);
  chip->faultIs(Fru::Access::read, Constants::voltageCalibrationAddr(), Fru::RegisterFile::Fault::fail);
  Sensor const s = addSensor(0);
  Kiv::Ptr<TempCtrl> const ctrl = start();
  auto const r = ctrl->temp(Sb820TempInput(0));
  EXPECT_TRUE(traced("calibration read failed for input 0: its readings wait for it"));
  // Still the initial value, which cannot be told from a calibration of 0 that was really read.
  // Whether the read succeeded is therefore visible only in the messages and in the retries.
  EXPECT_EQ(ctrl->constants()->voltageCalibration(), 0);
  accesses();
  traces();
  runUntil(2.0);
  // Each of the two passes tries the calibration before the input's bytes. The bytes are read even
  // when that fails, but the read count stays at 0.
  EXPECT_EQ(accesses(), (Strings{"r1258", "r1173", "r1174", "r1258", "r1173", "r1174"}));
  EXPECT_EQ(traces(), (Strings{"handling temp time 0", "set sensor status from HW 0",
                               "reading the calibration again for input 0",
                               "calibration read failed again for input 0", "handling temp time 0",
                               "set sensor status from HW 0", "reading the calibration again for input 0",
                               "calibration read failed again for input 0"}));
  EXPECT_TRUE(s.log->calls.empty());
  EXPECT_EQ(r->tempReads(), 0U);
  EXPECT_EQ(r->clock()->timeMin(), 3.0);
  chip->faultIs(Fru::Access::read, Constants::voltageCalibrationAddr(), Fru::RegisterFile::Fault::none);
  runUntil(4.0);
  // The pass at 3 s reads the calibration successfully and converts at once. The pass at 4 s is
  // back to two reads, so the retry ends with the first success.
  EXPECT_EQ(accesses(), (Strings{"r1258", "r1173", "r1174", "r1173", "r1174"}));
  EXPECT_EQ(ctrl->constants()->voltageCalibration(), 0x45);
  EXPECT_NEAR(s.status->temperature().value(), getTemp(kHi, kLo, 0x45), 1e-9);
}

// A first reading that throws while the sensor is set up is reported, and
// the sensor is still set up and read every second; a throwing thermal
// set-up write leaves the controller made.
TEST_F(TempCtrlTest, ThrowingSetUpAccessLeavesTheSensorWatched) {
  addSensor(0);
  // Two separate faults, one in the sensor's first reading and one in the second of the four
  // thermal writes. Each is caught where it happens, so the first does not keep the controller
  // from going on to the thermal set-up.
  chip->faultIs(Fru::Access::read, Constants::tempLoOffset(0) + 1U, Fru::RegisterFile::Fault::throws);
  chip->faultIs(Fru::Access::write, 1170, Fru::RegisterFile::Fault::throws);
  Kiv::Ptr<TempCtrl> const ctrl = start();
  ASSERT_TRUE(ctrl->temp(Sb820TempInput(0)));
  EXPECT_TRUE(ctrl->initialized());
  // One error for the reading and one for the write. Both are reported to the loop although they
  // occur inside the construction call and not in a callback.
  EXPECT_EQ(Kiv::activityManager()->callbackErrors(), 2U);
  EXPECT_TRUE(traced("first reading of input 0 failed: register read at 0x496 failed: injected fault"));
  EXPECT_TRUE(traced("programming thermal sensing failed: register write at 0x492 failed: injected fault"));
  chip->faultIs(Fru::Access::read, Constants::tempLoOffset(0) + 1U, Fru::RegisterFile::Fault::none);
  accesses();
  runUntil(1.0);
  // The calibration was read before the reading threw, so this pass needs only the two bytes. It
  // is also the first that counts as a reading.
  EXPECT_EQ(accesses(), (Strings{"r1173", "r1174"}));
  EXPECT_EQ(ctrl->temp(Sb820TempInput(0))->tempReads(), 1U);
}

TEST_F(TempCtrlTest, ReleasedControllerWritesNothingAndStopsItsClocks) {
  Sensor const s = addSensor(0);
  Kiv::Ptr<TempCtrl> ctrl = start();
  Kiv::Ptr<TempCtrl::KivTemp> const held = ctrl->temp(Sb820TempInput(0));  // outlives the controller
  accesses();
  ctrl = nullptr;
  // The sensor's pointer back to its controller is cleared on release, so a reactor that is still
  // held does not refer to a destroyed object.
  EXPECT_EQ(held->tempCtrl(), nullptr);
  EXPECT_TRUE(held->kivZombieReactors());
  runUntil(5.0);
  EXPECT_TRUE(accesses().empty());
  EXPECT_TRUE(s.log->calls.empty());
  config->tempSensorDel(Sb820TempInput(0));  // nobody reacts any more
  EXPECT_EQ(config->notifieeCount(), 0U);
}

TEST_F(TempCtrlTest, ReflectionDescribesTheController) {
  // Describes the type before it is queried, so that the attributes asked for below are present.
  TempCtrl::kivInit();
  Kiv::Type const* type = TempCtrl::_fwkType();
  EXPECT_EQ(type->name(), "Sb820::TempCtrl");
  addSensor(1);
  Kiv::Ptr<TempCtrl> const ctrl = start();
  EXPECT_EQ(ctrl->fwkType(), type);
  EXPECT_EQ(Kiv::attributeRead(*ctrl, "sb820Config"), "sb820");
  EXPECT_EQ(Kiv::attributeRead(*ctrl, TempCtrl::kConstantsAttr), "HalSb820::Constants");
  EXPECT_EQ(Kiv::attributeRead(*ctrl, TempCtrl::kTempAttr, "1"), "sensor1");
  // A valid key without a sensor reads as "null". A key that is not an input number, like the "x"
  // below, raises a range error instead.
  EXPECT_EQ(Kiv::attributeRead(*ctrl, TempCtrl::kTempAttr, "2"), "null");
  EXPECT_EQ(Kiv::attributeRead(*ctrl, "initialized"), "true");
  EXPECT_TRUE(type->attribute(TempCtrl::kTempAttr)->collection);
  EXPECT_TRUE(type->attribute("hasNotificationActiveIs")->operation);
  EXPECT_THROW(Kiv::attributeRead(*ctrl, TempCtrl::kTempAttr, "x"), Kiv::RangeException);
}

}  // namespace
