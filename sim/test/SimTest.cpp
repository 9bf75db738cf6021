// sb820-sim end to end: the built binary runs the real plug-in on small
// scenarios of the plain register chip, and the tests read its exit status,
// its event log and its summary. These are the contract's checks: the mount
// table and the hook traces, the order of events and expiries, the log's
// line formats.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

#include "sim/test/RunSim.h"

namespace {

using Json = nlohmann::json;
using SimTest::linesOf;
using SimTest::logLines;
using SimTest::runSim;
using SimTest::writeScenario;

TEST(SimRegisters, LogShowsTheMountsAndTheHookTracesInOrder) {
  auto const path = writeScenario("mounts.json", R"({"chip": "registers", "cell": 65535, "until": 0})");
  auto const r = runSim({path, "--log", "-", "--trace", "Sb820Agent/0-9", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto const lines = logLines(r.out);
  ASSERT_GE(lines.size(), 7u);
  // First the board as loaded, then the agent's start.
  EXPECT_EQ(lines[0]["ev"], "board");
  EXPECT_EQ(lines[0]["cell"], 65535);
  EXPECT_EQ(lines[0]["chip"], "registers");
  EXPECT_EQ(lines[1],
            Json::parse(R"({"t": 0.0, "ev": "trace", "level": 9, "func": "doInit", "msg": "doInit"})"));
  EXPECT_EQ(lines[2], Json::parse(R"({"t": 0.0, "ev": "mount", "path": "hardware/cell/65535/sb820/config",
      "type": "Hardware::Sb820::Sb820Config", "mode": "r", "filtered": false, "filterType": null})"));
  EXPECT_EQ(lines[3], Json::parse(R"({"t": 0.0, "ev": "mount", "path": "environment/cooling/status",
      "type": "Environment::Cooling::Status", "mode": "w", "filtered": false, "filterType": null})"));
  EXPECT_EQ(lines[4], Json::parse(R"({"t": 0.0, "ev": "mount", "path": "environment/temperature/config",
      "type": "Environment::Temperature::Config", "mode": "r", "filtered": false, "filterType": null})"));
  EXPECT_EQ(lines[5], Json::parse(R"({"t": 0.0, "ev": "mount", "path": "environment/temperature/status",
      "type": "Environment::Temperature::Status", "mode": "w", "filtered": true, "filterType": 0})"));
  EXPECT_EQ(lines[6], Json::parse(R"({"t": 0.0, "ev": "trace", "level": 9, "func": "doMountsComplete",
      "msg": "doMountsComplete"})"));
  // "t" and "ev" open every line, in that order.
  std::istringstream raw(r.out);
  for (std::string line; std::getline(raw, line);) EXPECT_EQ(line.rfind("{\"t\":0.0,\"ev\":", 0), 0u) << line;
  // The temperature controller's set-up: the four thermal writes, once, and nothing else without sensors.
  auto const writes = linesOf(lines, "write");
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[0]["offset"], 1169);
  EXPECT_EQ(writes[0]["value"], 85);
  EXPECT_EQ(writes[1]["offset"], 1170);
  EXPECT_EQ(writes[2]["offset"], 1254);
  EXPECT_EQ(writes[3]["offset"], 1256);
  EXPECT_EQ(writes[3]["value"], 3);
}

TEST(SimRegisters, EventsRunBeforeExpiriesAtTheSameTimeAndStatusLinesFollowEveryCall) {
  // The fan reads 0x1234 until the poke at 2.0, which must come before the poll due at 2.0.
  auto const path = writeScenario("order.json", R"({"chip": "registers", "until": 4,
      "registers": {"0x46A": "0x12", "0x469": "0x34"},
      "fans": [{"id": 1, "group": 1, "speed": 60}],
      "events": [{"at": 2, "poke": {"offset": "0x46A", "value": "0xFF"}},
                 {"at": 2, "poke": {"offset": "0x469", "value": 255}},
                 {"at": 3, "speed": {"fan": 1, "value": 70}}]})");
  auto const r = runSim({path, "--log", "-", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto const lines = logLines(r.out);

  // The fan's set-up, as the chip sees it.
  auto const accesses = [&] {
    std::vector<std::string> a;
    for (auto const& l : lines) {
      if (l["ev"] == "aux" || l["ev"] == "write" || l["ev"] == "read") {
        a.push_back(l["ev"].get<std::string>() + " " + std::to_string(l["offset"].get<unsigned>()) + "=" +
                    std::to_string(l["value"].get<unsigned>()));
      }
    }
    return a;
  }();
  ASSERT_GE(accesses.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(accesses.begin(), accesses.begin() + 6),
            (std::vector<std::string>{"aux 1024=58", "write 1024=3", "write 1025=4", "write 1026=1",
                                      "write 1027=255", "write 1126=1"}));

  auto const status = linesOf(lines, "status");
  ASSERT_EQ(status.size(), 4u);  // polls at 2.0 and 4.0: speed and hwStatus each
  EXPECT_EQ(status[0]["t"], 2.0);
  EXPECT_EQ(status[0]["fan"], 1);
  EXPECT_EQ(status[0]["attr"], "speed");
  EXPECT_EQ(status[1]["attr"], "hwStatus");
  EXPECT_EQ(status[1]["value"], 2) << "the poll at 2.0 must see the count poked at 2.0";
  EXPECT_EQ(status[3]["t"], 4.0);
  EXPECT_EQ(status[3]["value"], 2) << "an unchanged value is written, and logged, again";

  // Both pokes run before the poll's reads at 2.0, in file order, with no access logged for them.
  std::vector<std::string> at2;
  for (auto const& l : lines) {
    if (l["t"] == 2.0) at2.push_back(l["ev"]);
  }
  ASSERT_GE(at2.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(at2.begin(), at2.begin() + 4),
            (std::vector<std::string>{"action", "action", "read", "read"}));
  auto const actions = linesOf(lines, "action");
  ASSERT_EQ(actions.size(), 3u);
  EXPECT_EQ(actions[0],
            Json::parse(R"({"t": 2.0, "ev": "action", "action": "poke", "offset": 1130, "value": 255})"));
  EXPECT_EQ(actions[2],
            Json::parse(R"({"t": 3.0, "ev": "action", "action": "speed", "fan": 1, "value": 70.0})"));
}

TEST(SimRegisters, RepeatedOpModeNotifiesAndRawTraceBytesBecomeCharacters) {
  // The LED's pins read 0xFF: the red element's write traces the raw byte 0x9F.
  auto const path = writeScenario("mode.json", R"({"chip": "registers", "until": 1,
      "registers": {"0x500": 255, "0x501": 255},
      "leds": [{"name": "status", "red": "0x500", "green": "0x501", "redLit": true}],
      "events": [{"at": 1, "opMode": "normalMode"}]})");
  auto const r = runSim({path, "--log", "-", "--trace", "Sb820Agent/7-9", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto const lines = logLines(r.out);  // parses: the log is valid UTF-8 throughout
  bool sawRaw = false;
  bool resumed = false;
  for (auto const& l : linesOf(lines, "trace")) {
    auto const msg = l["msg"].get<std::string>();
    if (msg == "writing \xC2\x9F to red @ offset 1280") sawRaw = true;
    if (l["t"] == 1.0 && msg.find("Resuming Normal Mode") != std::string::npos) resumed = true;
  }
  EXPECT_TRUE(sawRaw) << r.out;
  EXPECT_TRUE(resumed) << "normalMode set again must reach the controllers";
}

TEST(SimRegisters, NonFiniteNumbersAreStrings) {
  // hi 0, lo 1: about -274 degrees, implausible: the agent publishes -inf.
  auto const path = writeScenario("inf.json", R"({"chip": "registers", "until": 1,
      "registers": {"1173": 1}, "sensors": [{"input": 0}]})");
  auto const r = runSim({path, "--log", "-", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  bool found = false;
  for (auto const& l : linesOf(logLines(r.out), "status")) {
    if (l["attr"] == "temperature") {
      EXPECT_EQ(l["value"], "-inf");
      found = true;
    }
  }
  EXPECT_TRUE(found) << r.out;
}

TEST(SimRegisters, ACallbackErrorIsLoggedAndTheRunGoesOn) {
  // 0x237 counts at 2 pulses: 1200 rpm, 120 % of this fan's maximum: an
  // overspeed, reported to the loop once (the fan published at 100 %). The
  // fan is still polled: at 4 s the count 0x1037 (164 rpm) is published.
  auto const path = writeScenario("error.json", R"({"chip": "registers", "until": 4,
      "registers": {"0x46A": "0x02", "0x469": "0x37"}, "fans": [{"id": 1, "group": 1, "maxRpm": 1000}],
      "events": [{"at": 3, "poke": {"offset": "0x46A", "value": "0x10"}}]})");
  auto const r = runSim({path, "--log", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto const lines = logLines(r.out);
  auto const errors = linesOf(lines, "error");
  ASSERT_EQ(errors.size(), 1u) << r.out;
  EXPECT_EQ(errors[0], Json::parse(R"({"t": 2.0, "ev": "error",
      "msg": "FanSpeed::value < FanSpeed::min or > FanSpeed::max not allowed"})"));
  auto const status = linesOf(lines, "status");
  ASSERT_EQ(status.size(), 4u) << r.out;
  EXPECT_EQ(status[0],
            Json::parse(R"({"t": 2.0, "ev": "status", "fan": 1, "attr": "speed", "value": 100.0})"));
  EXPECT_EQ(status[2]["t"], 4.0);
  EXPECT_EQ(status[3],
            Json::parse(R"({"t": 4.0, "ev": "status", "fan": 1, "attr": "hwStatus", "value": 1})"));
  EXPECT_NE(r.err.find("agent callback errors: 1"), std::string::npos)
      << "the summary, on standard error" << r.err;
}

TEST(SimRegisters, SummaryShowsTheBoardAndQuietShowsNothing) {
  auto const path = writeScenario("summary.json", R"({"chip": "registers", "until": 4,
      "registers": {"0x46A": "0x08", "0x469": "0xAA", "1174": "0x90"},
      "fans": [{"id": 1, "group": 1, "label": "CPU fan"}], "sensors": [{"input": 0, "label": "inlet"}],
      "leds": [{"name": "fault", "red": 1282, "redLit": true, "flashPeriod": 1}]})");
  auto const r = runSim({path});
  ASSERT_EQ(r.status, 0) << r.err;
  for (char const* s : {"register chip: 4.0 s simulated",
                        "fan",
                        "group",
                        "request",
                        "duty",
                        "speed",
                        "health",
                        "CPU fan ",
                        "working",
                        "temperature",
                        "maximum",
                        "readings",
                        "rejections",
                        "inlet ",
                        "23.8 °C",
                        "plausible",
                        "LED",
                        "flashing",
                        "every 1.00 s",
                        "events applied: 0 of 0"}) {
    EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
  }
  auto const quiet = runSim({path, "--quiet"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, "");
}

// A replaced LED block keeps its LED's configuration, so a later light
// event still reaches the agent, which then drives the new pins.
TEST(SimRegisters, LightEventsReachAReplacedLedBlock) {
  auto const path = writeScenario("replace-led.json", R"({"chip": "registers", "until": 2,
      "leds": [{"name": "s", "red": "0x500", "green": "0x501", "greenLit": true}],
      "events": [{"at": 1, "replaceLed": {"name": "s", "red": "0x510", "green": "0x511"}},
                 {"at": 2, "light": {"led": "s", "redLit": true}}]})");
  auto const r = runSim({path, "--log", "-", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::pair<int, int>> writesAtTwo;
  for (auto const& w : linesOf(logLines(r.out), "write")) {
    if (w["t"] == 2.0) writesAtTwo.emplace_back(w["offset"], w["value"]);
  }
  EXPECT_EQ(writesAtTwo, (std::vector<std::pair<int, int>>{{0x510, 0x00}, {0x511, 0x40}}));
}

TEST(SimRegisters, ActionLinesCarryEveryKeyOfTheArgument) {
  // The contract's keys with their defaults, the label, and the model chip's keys as given.
  auto const path = writeScenario("actions.json", R"({"chip": "registers", "until": 1,
      "events": [{"at": 1, "addFan": {"id": 2, "group": 2, "fullRpm": 9000, "label": "CPU fan"}},
                 {"at": 1, "addSensor": {"input": 3, "start": 40}}]})");
  auto const r = runSim({path, "--log", "-", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto const actions = linesOf(logLines(r.out), "action");
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[0], Json::parse(R"({"t": 1.0, "ev": "action", "action": "addFan", "id": 2, "group": 2,
      "label": "CPU fan", "maxRpm": 10000, "pulses": 2, "speed": 50.0, "envConfig": true, "envStatus": true,
      "fullRpm": 9000})"));
  EXPECT_EQ(actions[1], Json::parse(R"({"t": 1.0, "ev": "action", "action": "addSensor", "input": 3,
      "label": "input 3", "offset": 0.0, "envConfig": true, "envStatus": true, "start": 40})"));
}

}  // namespace
