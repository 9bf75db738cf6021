// sb820-sim end to end with bus faults: the faulted accesses are marked in
// the event log, and the agent keeps watching its fan through them (a tach
// that cannot be read is reported failed, a throwing write is an error and
// polling goes on).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sim/test/RunSim.h"

namespace {

using Json = nlohmann::json;
using SimTest::linesOf;
using SimTest::logLines;
using SimTest::runSim;
using SimTest::writeScenario;

// Fan 1 on group 1: tach at 0x46A (high) and 0x469 (low), 136 counts for
// 5000 rpm; its duty register is 1027.
constexpr char const* kFan = R"("chip": "registers", "registers": {"0x46A": 0, "0x469": "0x88"},
    "fans": [{"id": 1, "group": 1}])";

TEST(SimBusFaults, UnreadableTachIsMarkedAndTheFanReportedFailed) {
  auto const path = writeScenario("unreadable.json", std::string("{") + kFan + R"(, "until": 8,
      "busFaults": [{"kind": "fail", "access": "read", "offset": "0x46A"}]})");
  auto const r = runSim({path, "--log", "-", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto const lines = logLines(r.out);
  auto const reads = linesOf(lines, "read");
  ASSERT_EQ(reads.size(), 8u) << r.out;  // two per poll at 2, 4, 6 and 8 s
  for (auto const& l : reads) {
    if (l["offset"] == 0x46A) {
      EXPECT_EQ(l["fault"], "fail") << l.dump();
      EXPECT_EQ(l["value"], 0) << "the zeroed buffer, untouched";
    } else {
      EXPECT_FALSE(l.contains("fault")) << l.dump();
    }
  }
  std::vector<Json> expected;
  for (double t : {6.0, 8.0}) {
    expected.push_back({{"t", t}, {"ev", "status"}, {"fan", 1}, {"attr", "speed"}, {"value", 0.0}});
    expected.push_back({{"t", t}, {"ev", "status"}, {"fan", 1}, {"attr", "hwStatus"}, {"value", 2}});
  }
  EXPECT_EQ(linesOf(lines, "status"), expected) << r.out;
  EXPECT_TRUE(linesOf(lines, "error").empty());
}

TEST(SimBusFaults, ThrowingDutyWriteForAWhileIsAnErrorAndPollingGoesOn) {
  auto const path = writeScenario("throwing.json", std::string("{") + kFan + R"(, "until": 8,
      "events": [{"at": 3, "busFault": {"kind": "throw", "access": "write", "offset": 1027, "for": 2}}]})");
  auto const r = runSim({path, "--log", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto const lines = logLines(r.out);
  auto const actions = linesOf(lines, "action");
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0], Json::parse(R"({"t": 3.0, "ev": "action", "action": "busFault", "kind": "throw",
      "access": "write", "first": 1027, "last": 1027, "rate": 1.0, "for": 2.0, "offset": 1027})"));
  EXPECT_EQ(linesOf(lines, "error"), std::vector<Json>{Json::parse(R"({"t": 4.0, "ev": "error",
      "msg": "register write at 0x403 failed: bus fault"})")});
  std::vector<double> dutyTimes;
  for (auto const& l : linesOf(lines, "write")) {
    if (l["offset"] != 1027 || l["t"] == 0.0) continue;
    dutyTimes.push_back(l["t"]);
    EXPECT_EQ(l.contains("fault"), l["t"] == 4.0) << l.dump();
  }
  EXPECT_EQ(dutyTimes, (std::vector<double>{2.0, 4.0, 6.0, 8.0}));
  EXPECT_NE(r.err.find("agent callback errors: 1; bus faults injected: 1\n"), std::string::npos) << r.err;
}

TEST(SimBusFaults, StuckTachReadsAsAStalledFan) {
  auto const path = writeScenario("stuck.json", std::string("{") + kFan + R"(, "until": 2,
      "busFaults": [{"kind": "stuck", "first": "0x469", "last": "0x46A", "value": "0xFF"}]})");
  auto const r = runSim({path, "--log", "-", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto const lines = logLines(r.out);
  for (auto const& l : linesOf(lines, "read")) {
    EXPECT_EQ(l["fault"], "stuck");
    EXPECT_EQ(l["value"], 255);
  }
  auto const status = linesOf(lines, "status");
  ASSERT_EQ(status.size(), 2u) << r.out;
  EXPECT_EQ(status[1]["value"], 2);
}

// Faults at a rate are drawn from the scenario's seed: the same run twice
// gives the same log, and faults some accesses but not all.
TEST(SimBusFaults, RateFaultsAreReproducible) {
  auto const path = writeScenario("rate.json", R"({"until": 120, "seed": 7,
      "fans": [{"id": 1, "group": 1}, {"id": 2, "group": 2}], "sensors": [{"input": 0}],
      "busFaults": [{"kind": "fail", "rate": 0.05}, {"kind": "throw", "rate": 0.02}]})");
  auto const first = runSim({path, "--log", "-", "--quiet"});
  auto const again = runSim({path, "--log", "-", "--quiet"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, again.out);
  std::size_t accesses = 0, faulted = 0;
  for (auto const& l : logLines(first.out)) {
    if (l["ev"] != "read" && l["ev"] != "write" && l["ev"] != "aux") continue;
    ++accesses;
    if (l.contains("fault")) ++faulted;
  }
  EXPECT_GT(faulted, accesses / 50);
  EXPECT_LT(faulted, accesses / 5);
}

}  // namespace

namespace {

// Two fans read above 100 % when normal mode resumes: each overspeed of
// the resume pass is its own error line and counts in the summary, once
// an episode (their next poll, at 3 s, goes on reading it), and both fans
// go on being polled.
TEST(SimBusFaults, EveryFailureOfTheResumePassIsLogged) {
  auto const path = writeScenario("resume.json", R"({"chip": "registers", "until": 4, "opMode": "diagsMode",
      "registers": {"0x46A": 0, "0x469": 45, "0x46F": 0, "0x46E": 45},
      "fans": [{"id": 1, "group": 1}, {"id": 2, "group": 2}],
      "events": [{"at": 1, "opMode": "normalMode"}]})");
  auto const r = runSim({path, "--log", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto const lines = logLines(r.out);
  auto const errors = linesOf(lines, "error");
  ASSERT_EQ(errors.size(), 2u) << r.out;  // both fans at the resume (1 s)
  for (auto const& error : errors) {
    EXPECT_EQ(error["t"], 1.0);
    EXPECT_EQ(error["msg"], "FanSpeed::value < FanSpeed::min or > FanSpeed::max not allowed");
  }
  EXPECT_EQ(linesOf(lines, "status").size(), 8u) << r.out;  // both fans published at 1 and 3 s
  EXPECT_NE(r.err.find("agent callback errors: 2"), std::string::npos) << r.err;
}

// A failed read of a sensor's high byte for one pass: that pass publishes
// nothing (not a temperature made of the untouched buffer), and the sensor
// stays plausible around its temperature.
TEST(SimBusFaults, FailedSensorReadPublishesNoBogusTemperature) {
  auto const path = writeScenario("sensorfail.json", R"({"until": 8, "fans": [{"id": 1, "group": 1}],
      "sensors": [{"input": 0}],
      "events": [{"at": 4.5, "busFault": {"kind": "fail", "access": "read", "offset": 1174, "for": 1}}]})");
  auto const r = runSim({path, "--log", "-", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto const lines = logLines(r.out);
  std::vector<double> faultTimes;
  for (auto const& l : linesOf(lines, "read")) {
    if (l.contains("fault")) faultTimes.push_back(l["t"]);
  }
  EXPECT_EQ(faultTimes, std::vector<double>{5.0}) << r.out;
  std::vector<double> temperatureTimes;
  double first = 0.0;
  for (auto const& l : linesOf(lines, "status")) {
    if (!l.contains("sensor")) continue;
    if (l["attr"] == "hwStatus") {
      EXPECT_EQ(l["value"], 1) << l.dump();
    }
    if (l["attr"] != "temperature") continue;
    double const t = l["t"];
    double const value = l["value"];
    if (temperatureTimes.empty()) first = value;
    temperatureTimes.push_back(t);
    EXPECT_NEAR(value, first, 2.0) << l.dump();
  }
  EXPECT_EQ(temperatureTimes, (std::vector<double>{1, 2, 3, 4, 6, 7, 8})) << r.out;
}

}  // namespace
