// sb820-sim end to end: the built binary runs the real plug-in on small
// scenarios of the plain register chip, and the tests read its exit status,
// its event log and its summary. These are the contract's checks: the mount
// table and the hook traces, the order of events and expiries, the log's
// line formats, and how bad usage and bad scenarios are refused.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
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
  EXPECT_EQ(lines[1], Json::parse(R"({"t": 0.0, "ev": "trace", "level": 9, "func": "doInit", "msg": "doInit"})"));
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
  EXPECT_EQ(actions[0], Json::parse(R"({"t": 2.0, "ev": "action", "action": "poke", "offset": 1130, "value": 255})"));
  EXPECT_EQ(actions[2], Json::parse(R"({"t": 3.0, "ev": "action", "action": "speed", "fan": 1, "value": 70.0})"));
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
  // 0x237 counts at 2 pulses: 1200 rpm, 120 % of this fan's maximum; the poll
  // throws. The fan is still polled: at 4 s the count 0x1037 (164 rpm) is
  // published.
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
  ASSERT_EQ(status.size(), 2u) << r.out;
  EXPECT_EQ(status[0]["t"], 4.0);
  EXPECT_EQ(status[1],
            Json::parse(R"({"t": 4.0, "ev": "status", "fan": 1, "attr": "hwStatus", "value": 1})"));
  EXPECT_NE(r.err.find("agent callback errors: 1"), std::string::npos) << "the summary, on standard error" << r.err;
}

TEST(SimRegisters, SummaryShowsTheBoardAndQuietShowsNothing) {
  auto const path = writeScenario("summary.json", R"({"chip": "registers", "until": 4,
      "registers": {"0x46A": "0x08", "0x469": "0xAA", "1174": "0x90"},
      "fans": [{"id": 1, "group": 1, "label": "CPU fan"}], "sensors": [{"input": 0, "label": "inlet"}],
      "leds": [{"name": "fault", "red": 1282, "redLit": true, "flashPeriod": 1}]})");
  auto const r = runSim({path});
  ASSERT_EQ(r.status, 0) << r.err;
  for (char const* s : {"register chip: 4.0 s simulated", "fan", "group", "request", "duty", "speed", "health",
                        "CPU fan ", "working", "temperature", "maximum", "readings", "rejections", "inlet ",
                        "23.8 °C", "plausible",
                        "LED", "flashing", "every 1.00 s", "events applied: 0 of 0"}) {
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

struct UsageCase {
  std::vector<std::string> args;
  int status;
  char const* message;  // on standard error, or standard output for --help and --version
};

void PrintTo(UsageCase const& c, std::ostream* os) {
  for (auto const& a : c.args) *os << a << ' ';
}

class SimUsage : public testing::TestWithParam<UsageCase> {};

using namespace std::string_literals;

// Scenario files the usage cases name; any other argument is passed as it is.
std::map<std::string, std::string> const kFiles = {
    {"ok.json", R"({"chip": "registers", "until": 1})"},
    {"syntax.json", "{\n  \"fans\": [\n    {\"id\": 1,}\n  ]\n}"},
    {"value.json", R"({"fans": [{"id": 1, "group": 1}, {"id": 2, "group": 999}]})"},
    {"fault.json", R"({"chip": "registers", "fans": [{"id": 1, "group": 1}],
                       "events": [{"at": 1, "fault": {"fan": 1, "kind": "stall"}}]})"},
    {"nul.json", "{\"chip\": \"registers\", \"until\": 1}\0{\"cell\": 7}"s},
    {"deep.json", std::string(100000, '[')},
};

// A --trace value of about 50 kB, well formed or not.
std::string const kLongTrace = std::string(50000, 'A') + "/7-9";
std::string const kLongBadTrace = [] {
  std::string s;
  for (int i = 0; i < 12500; ++i) s += "Ab, ";
  return s + ",";
}();

TEST_P(SimUsage, ExitStatusAndMessage) {
  auto const& c = GetParam();
  std::vector<std::string> args;
  for (auto const& a : c.args) {
    auto it = kFiles.find(a);
    args.push_back(it == kFiles.end() ? a : writeScenario(a, it->second));
  }
  auto const r = runSim(args);
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  std::string const text = c.status == 0 ? r.out : r.err;
  EXPECT_NE(text.find(c.message), std::string::npos) << text;
  bool const plotRefused = c.status == 1 && std::count(c.args.begin(), c.args.end(), "--plot") > 0;
  if (c.status == 2 || plotRefused) {
    EXPECT_EQ(r.out, "") << "nothing runs";
  }
}

UsageCase const kUsageCases[] = {
    {{"syntax.json", "--log", "-"}, 2, "syntax.json: line 3, column 14: syntax error"},
    {{"value.json", "--log", "-"}, 2, "value.json: fans[1].group: must be an integer from 0 to 255, not 999"},
    {{"fault.json", "--log", "-"}, 2, "fault.json: events[0].fault: faults need the model chip"},
    {{"no-such-dir/none.json"}, 2, "no-such-dir/none.json: cannot open the scenario file"},
    {{"."}, 2, ".: cannot read the scenario file"},
    {{"ok.json", "--until", "-1"}, 2, "--until wants a number of seconds"},
    {{"ok.json", "--until", ""}, 2, "--until wants a number of seconds"},
    {{"ok.json", "--until", "inf"}, 2, "--until inf needs --realtime"},
    {{"ok.json", "--until", "0x10"}, 2, "written in decimal, not \"0x10\""},
    {{"ok.json", "--until", " 5"}, 2, "--until wants a number of seconds"},
    {{"ok.json", "--until", "5s"}, 2, "--until wants a number of seconds"},
    {{"ok.json", "--until", "1e999"}, 2, "--until wants a number of seconds"},
    {{"ok.json", "--until", "nan"}, 2, "--until wants a number of seconds"},
    {{"ok.json", "--until", ".5"}, 2, "--until wants a number of seconds"},
    {{"ok.json", "--until", "0.5e1", "--quiet", "--log", "-"}, 0, "\"ev\""},
    {{"ok.json", "--realtime", "--until", "0x1"}, 2, "(or inf), written in decimal"},
    {{"nul.json", "--log", "-"}, 2, "nul.json: line 1, column 34: a NUL byte"},
    {{"deep.json", "--log", "-"}, 2, "deep.json: line 1, column 100001: syntax error"},
    {{"ok.json", "--trace", kLongBadTrace}, 2, "--trace wants levels like"},
    {{"ok.json", "--trace", "Sb820Agent/7-9,,Kiv"}, 2, "--trace wants levels like"},
    {{"ok.json", "--trace", "Sb820Agent/12"}, 2, "--trace wants levels like"},
    {{"ok.json", "--trace", kLongTrace, "--quiet", "--log", "-"}, 0, "\"ev\""},
    {{"ok.json", "--trace", " Sb820Agent/7-9, Kiv  Other/1 ", "--quiet", "--log", "-"}, 0, "\"ev\""},
    {{"ok.json", "--plot", "picture.gif"}, 2, "--plot wants a file name ending in .png or .svg"},
    {{"ok.json", "--trace", "Sb820Agent/7-"}, 2, "--trace wants levels like"},
    {{"ok.json", "--frobnicate"}, 2, "--frobnicate"},
    {{"ok.json", "other.json"}, 2, "other.json"},
    {{"ok.json", "--plugin", "no-such-dir/libNothing.so", "--log", "-"}, 1, "cannot load plug-in no-such-dir/libNothing.so"},
    {{"ok.json", "--log", "no-such-dir/log.jsonl"}, 1, "cannot write the event log to no-such-dir/log.jsonl"},
    {{"ok.json", "--log", "/dev/full"}, 1, "cannot write the event log to /dev/full"},
    {{"ok.json", "--boards", "0"}, 2, "--boards wants at least 1 board"},
    {{"ok.json", "--boards", "65537"}, 2, "--boards 65537 from cell 0 runs past the last cell, 65535"},
    {{"--no-plot", "--plot", "demo.png"}, 2, "--no-plot and --plot exclude each other"},
    {{"ok.json", "--log", "-", "--plot", "no-such-dir/plot.png"}, 1,
     "cannot write the plot to no-such-dir/plot.png: No such file or directory"},
    {{"ok.json", "--log", "-", "--plot", "/dev/null/plot.svg"}, 1, "cannot write the plot to /dev/null/plot.svg: Not a directory"},
    {{"--help"}, 0, "--realtime"},
    {{"--version"}, 0, "sb820-sim "},
};

INSTANTIATE_TEST_SUITE_P(Table, SimUsage, testing::ValuesIn(kUsageCases));

}  // namespace
