// Shared pieces of the temperature controller's tests: the agent's fixture
// with its register file as the chip behind the configuration's ham,
// sensors built with their environment records, a log of the writes to a
// status record, and the accesses and traces the tests compare.
#pragma once
#include <gtest/gtest.h>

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
#include "kiv/Strep.h"
#include "temperature/KivTemp.h"
#include "temperature/TempConversion.h"
#include "temperature/TempCtrl.h"

namespace TempTest {

using Environment::Temperature::TempSensorConfig;
using Environment::Temperature::TempSensorStatus;
using HalSb820::Constants;
using Hardware::Sb820::Sb820Config;
using Hardware::Sb820::Sb820TempInput;
using Hardware::Sb820::Sb820TempSensor;
using Sb820::TempCtrl;

inline constexpr double kInf = std::numeric_limits<double>::infinity();
// What inputs read in these tests unless a test says otherwise: 0x9000,
// 23.792 degrees at calibration 0.
inline constexpr U8 kHi = 0x90;
inline constexpr U8 kLo = 0x00;
inline double const kBase = getTemp(kHi, kLo, 0);

inline std::string text(double v) { return Kiv::valueToStrep(v); }

// The function that writes a trace message, known by a fragment of its text.
inline std::string writerOf(std::string const& message) {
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
  explicit StatusLog(Kiv::Ptr<TempSensorStatus> const& status) {
    notifierIs(status);
    isRegisteredNotifieeIs(true);
    hasNotificationActiveIs(true);
  }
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
    double last = -1.0;
    for (auto const& c : calls) {
      if (c.what.rfind("hwStatus=", 0) != 0) continue;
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

struct Sensor {
  Kiv::Ptr<Sb820TempSensor> record;
  Kiv::Ptr<TempSensorStatus> status;
  Kiv::Ptr<StatusLog> log;
};

class Fixture : public Sb820::Testing::AgentFixture {
 protected:
  void SetUp() override {
    AgentFixture::SetUp();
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
    rawIs(input, kHi, kLo);
    config->tempSensorIs(s.record);
    return s;
  }
  void rawIs(U8 input, U8 hi, U8 lo) {
    chip->byteIs(Constants::tempLoOffset(input), lo);
    chip->byteIs(Constants::tempLoOffset(input) + 1U, hi);
  }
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
inline Strings const kThermalSetUp = {"w1169=85", "w1170=1", "w1254=2", "w1256=3"};

}  // namespace TempTest
