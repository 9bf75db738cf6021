// sb820-sim end to end: what a run reports beyond the event log's accesses —
// the agent's target and the operational mode in the summary, the warnings
// on scenario mistakes, the board line, the poll-time table (--csv), and a
// plot of a board without sensors.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>

#include "sim/test/RunSim.h"

namespace {

using Json = nlohmann::json;
using SimTest::logLines;
using SimTest::runSim;
using SimTest::writeScenario;

// Fan 1 asks for 10 %, which the agent runs at full speed; fan 2's request
// made in diagnostics waits for normal mode.
constexpr char const* kTwoFans = R"({"until": 30,
  "fans": [{"id": 1, "group": 1, "speed": 10}, {"id": 2, "group": 2, "speed": 60}],
  "events": [{"at": 5, "opMode": "diagsMode"}, {"at": 10, "speed": {"fan": 2, "value": 80}},
             {"at": 20, "opMode": "normalMode"}]})";

// The summary's row of one fan, its cells split at the blanks.
std::vector<std::string> fanRow(std::string const& summary, std::string const& fan) {
  std::istringstream in(summary);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("  " + fan + " ", 0) != 0) continue;
    std::istringstream cells(line.substr(2 + fan.size()));
    std::vector<std::string> out;
    for (std::string c; cells >> c;) {
      if (c != "%") out.push_back(c);
    }
    return out;
  }
  return {};
}

TEST(SimReport, SummaryShowsTheTargetAndTheMode) {
  auto const path = writeScenario("two-fans.json", kTwoFans);
  auto const during = runSim({path, "--until", "15"});
  ASSERT_EQ(during.status, 0) << during.err;
  EXPECT_NE(during.out.find("operational mode: diagsMode"), std::string::npos) << during.out;
  EXPECT_NE(during.out.find("request  target"), std::string::npos) << during.out;
  // group, request, target, ...
  auto const fan1 = fanRow(during.out, "fan 1");
  ASSERT_GE(fan1.size(), 3u) << during.out;
  EXPECT_EQ(fan1[1], "10");
  EXPECT_EQ(fan1[2], "100") << "below 30 % the agent runs the fan at full speed";
  auto const fan2 = fanRow(during.out, "fan 2");
  ASSERT_GE(fan2.size(), 3u) << during.out;
  EXPECT_EQ(fan2[1], "80");
  EXPECT_EQ(fan2[2], "60") << "a request made in diagnostics waits";

  auto const after = runSim({path});
  ASSERT_EQ(after.status, 0) << after.err;
  EXPECT_NE(after.out.find("operational mode: normalMode"), std::string::npos) << after.out;
  EXPECT_EQ(fanRow(after.out, "fan 2").at(2), "80");
}

struct WarningCase {
  char const* name;
  char const* scenario;
  char const* where;
  char const* says;
};

WarningCase const kWarnings[] = {
    {"event after until", R"({"until": 10, "events": [{"at": 12, "opMode": "diagsMode"}]})", "events[0]",
     "after the scenario's until of 10 s: it is not applied"},
    {"two blocks on one pin",
     R"({"leds": [{"name": "a", "red": 1280, "green": 1281}, {"name": "b", "red": "0x501"}]})", "leds[1]",
     R"(LED block "b" drives pin register 0x501, as LED block "a" does)"},
    {"an added block on a pin in use",
     R"({"leds": [{"name": "a", "red": 1280}], "events": [{"at": 1, "addLed": {"name": "b", "green": 1280}}]})",
     "events[0].addLed", "drives pin register 0x500"},
    {"a shared group asked for two speeds",
     R"({"fans": [{"id": 1, "group": 1, "speed": 50}, {"id": 2, "group": 1, "speed": 50}],
         "events": [{"at": 5, "speed": {"fan": 2, "value": 70}}]})",
     "events[0].speed", "fans on PWM group 1 ask for different speeds (fan 1 at 50 %, fan 2 at 70 %)"},
    {"a replacement's maxRpm",
     R"({"fans": [{"id": 1, "group": 1}], "events": [{"at": 5, "replaceFan": {"id": 1, "group": 1, "maxRpm": 8000}}]})",
     "events[0].replaceFan.maxRpm", "keeps the set-up fan 1 was made with (maxRpm 10000)"},
    {"a replacement's speed",
     R"({"fans": [{"id": 1, "group": 1}], "events": [{"at": 5, "replaceFan": {"id": 1, "group": 1, "speed": 90}}]})",
     "events[0].replaceFan.speed", "a replacement keeps the request in force (50 %)"},
    {"a replaced sensor's start",
     R"({"sensors": [{"input": 0}], "events": [{"at": 5, "replaceSensor": {"input": 0, "start": 60}}]})",
     "events[0].replaceSensor.start", "keeps the temperature its input has"},
};

TEST(SimReport, ScenarioMistakesWarnAndTheRunGoesOn) {
  for (auto const& c : kWarnings) {
    SCOPED_TRACE(c.name);
    auto const path = writeScenario("warn.json", c.scenario);
    auto const r = runSim({path, "--quiet", "--log", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(std::string("sb820-sim: warning: ") + c.where + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    int warnings = 0;
    for (auto const& l : logLines(r.out)) {
      if (l["ev"] != "warning") continue;
      ++warnings;
      EXPECT_EQ(l["t"], 0.0);
      EXPECT_EQ(l["where"], c.where);
      EXPECT_NE(l["msg"].get<std::string>().find(c.says), std::string::npos) << l.dump();
    }
    EXPECT_EQ(warnings, 1);
  }
}

TEST(SimReport, NoWarningsForSoundScenarios) {
  // Requests changed together on a shared group, keys a replacement does
  // take, and every shipped example but the shared-group one (which shows
  // the clash on purpose).
  auto const path = writeScenario("sound.json", R"({"until": 30,
    "fans": [{"id": 1, "group": 1}, {"id": 2, "group": 1}],
    "leds": [{"name": "a", "red": 1280}, {"name": "b", "red": 1281}],
    "events": [{"at": 5, "speed": {"fan": 1, "value": 80}}, {"at": 5, "speed": {"fan": 2, "value": 80}},
               {"at": 6, "replaceFan": {"id": 1, "group": 1, "maxRpm": 10000}},
               {"at": 7, "replaceLed": {"name": "a", "red": 1280, "redLit": true}},
               {"at": 30, "opMode": "diagsMode"}]})");
  auto const r = runSim({path, "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // A run cut short on the command line leaves later events out by choice.
  auto const cut = runSim({std::string(SB820_EXAMPLES_DIR) + "/demo.json", "--quiet", "--until", "5"});
  EXPECT_EQ(cut.err, "");
  for (char const* example : {"demo.json", "registers.json", "sensor-backoff.json", "bus-faults.json"}) {
    auto const e = runSim({std::string(SB820_EXAMPLES_DIR) + "/" + example, "--quiet"});
    EXPECT_EQ(e.err.find("warning"), std::string::npos) << example << ": " << e.err;
  }
}

TEST(SimReport, BoardLineDescribesTheBoardAsLoaded) {
  auto const path = writeScenario("board.json", R"({"cell": 7, "until": 3,
    "fans": [{"id": 2, "group": 3, "tauUp": 4}], "sensors": [{"input": 1, "offset": -2}],
    "leds": [{"name": "s", "green": "0x500", "flashPeriod": 1}], "registers": {"0x4ea": 5},
    "events": [{"at": 1, "opMode": "diagsMode"}]})");
  auto const r = runSim({path, "--quiet", "--log", "-", "--until", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto const lines = logLines(r.out);
  ASSERT_FALSE(lines.empty());
  Json const& board = lines[0];
  EXPECT_EQ(board["ev"], "board");
  EXPECT_EQ(board["t"], 0.0);
  EXPECT_EQ(board["cell"], 7);
  EXPECT_EQ(board["chip"], "model");
  EXPECT_EQ(board["opMode"], 0);
  EXPECT_EQ(board["until"], 2.0) << "the end the run uses";
  EXPECT_EQ(board["registers"], Json::parse(R"({"0x4EA": 5})"));
  EXPECT_EQ(board["events"], 1);
  ASSERT_EQ(board["fans"].size(), 1u);
  EXPECT_EQ(board["fans"][0]["id"], 2);
  EXPECT_EQ(board["fans"][0]["group"], 3);
  EXPECT_EQ(board["fans"][0]["maxRpm"], 10000) << "defaults filled in";
  EXPECT_EQ(board["fans"][0]["speed"], 50.0);
  EXPECT_EQ(board["fans"][0]["tauUp"], 4.0);
  EXPECT_EQ(board["sensors"][0]["offset"], -2.0);
  EXPECT_EQ(board["leds"][0]["red"], nullptr) << "no red element";
  EXPECT_EQ(board["leds"][0]["green"], 1280);
  EXPECT_EQ(board["leds"][0]["flashPeriod"], 1.0);
  for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_NE(lines[i]["ev"], "board");
}

TEST(SimReport, BoardLineTakesAScenarioPathThatIsNotUtf8) {
  // A file name is bytes: one that is not UTF-8 is written as trace text is,
  // byte by byte as U+0080..U+00FF, and must not stop the run.
  auto const path = writeScenario("board-\xFF.json", R"({"until": 1})");
  auto const r = runSim({path, "--quiet", "--log", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto const lines = logLines(r.out);
  ASSERT_FALSE(lines.empty());
  std::string const source = lines[0]["source"];
  EXPECT_EQ(source, path.substr(0, path.size() - 6) + "\xC3\xBF.json");
}

// The table's rows, as cells; the heading first.
std::vector<std::vector<std::string>> csvRows(std::string const& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cells;
    std::istringstream c(line);
    for (std::string cell; std::getline(c, cell, ',');) cells.push_back(cell);
    if (!line.empty() && line.back() == ',') cells.emplace_back("");
    rows.push_back(cells);
  }
  return rows;
}

TEST(SimReport, CsvHasOneRowPerPollTime) {
  // Sensors poll every second from 1 s, fans every 2 s; leaving diagnostics
  // at 4.5 s polls the fan at once and every 2 s from then.
  auto const path = writeScenario("csv.json", R"({"until": 8,
    "fans": [{"id": 1, "group": 1, "speed": 20}], "sensors": [{"input": 0}],
    "leds": [{"name": "st", "red": 1280}],
    "events": [{"at": 2.5, "light": {"led": "st", "redLit": true}},
               {"at": 3, "opMode": "diagsMode"}, {"at": 4.5, "opMode": "normalMode"}]})");
  std::string const csv = SimTest::tempPath("table.csv");
  auto const r = runSim({path, "--quiet", "--csv", csv});
  ASSERT_EQ(r.status, 0) << r.err;
  auto const rows = csvRows(SimTest::readAll(csv));
  ASSERT_GE(rows.size(), 2u);
  std::vector<std::string> const heading = {
      "t",           "fan1.request",  "fan1.target",         "fan1.duty",      "fan1.rpm", "fan1.speed",
      "fan1.health", "sensor0.board", "sensor0.temperature", "sensor0.health", "led.st"};
  EXPECT_EQ(rows[0], heading);
  std::vector<std::string> times;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), heading.size()) << i;
    times.push_back(rows[i][0]);
  }
  EXPECT_EQ(times, (std::vector<std::string>{"1", "2", "3", "4", "4.5", "5", "6", "6.5", "7", "8"}));
  auto const& at2 = rows[2];
  EXPECT_EQ(at2[1], "20");
  EXPECT_EQ(at2[2], "100") << "a request below 30 % targets full speed";
  EXPECT_EQ(at2[6], "1") << "the fan's health as published";
  EXPECT_EQ(at2[10], "dark");
  EXPECT_EQ(rows[3][10], "red") << "lit at 2.5 s";
  EXPECT_EQ(rows[1][5], "") << "no speed published before the first fan poll";
  EXPECT_EQ(rows[1][9], "1");
}

TEST(SimReport, CsvThatCannotBeWrittenStopsTheRun) {
  auto const r = runSim({"--quiet", "--csv", "/nonexistent-dir/table.csv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("sb820-sim: cannot write the table to /nonexistent-dir/table.csv: "),
            std::string::npos)
      << r.err;
}

TEST(SimReport, BoardWithoutSensorsIsPlotted) {
  if (std::system("command -v gnuplot >/dev/null 2>&1") != 0) GTEST_SKIP() << "gnuplot is not installed";
  auto const path = writeScenario("no-sensors.json", kTwoFans);
  std::string const svg = SimTest::tempPath("no-sensors.svg");
  std::filesystem::remove(svg);
  auto const r = runSim({path, "--quiet", "--plot", svg});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string const text = SimTest::readAll(svg);
  EXPECT_NE(text.find("fan 1 target"), std::string::npos);
}

}  // namespace

namespace {

// The summary with its wall time taken out, the one figure that differs between runs.
std::string withoutWallTime(std::string text) {
  auto const at = text.find(" simulated in ");
  if (at != std::string::npos) text.erase(at, text.find('\n', at) - at);
  return text;
}

// A run that prints only its summary watches the records less than one that
// also logs, writes the table or plots; its figures must not differ. The
// sensor's rejections and readings, and whether a fan ever published a speed
// (a fan added late, one without a request), are what the lighter watch counts.
TEST(SimReport, SummaryIsTheSameWhateverElseTheRunWrites) {
  auto const path = writeScenario("watched.json", R"({"until": 60,
      "fans": [{"id": 1, "group": 1}, {"id": 2, "group": 2, "envConfig": false}],
      "sensors": [{"input": 0, "load": 5}, {"input": 1, "load": 5}],
      "events": [{"at": 10, "fault": {"sensor": 1, "kind": "short"}},
                 {"at": 20, "fault": {"sensor": 1, "kind": "none"}},
                 {"at": 30, "addFan": {"id": 3, "group": 3}}, {"at": 40, "removeFan": 1}]})");
  for (std::string const boards : {"1", "3"}) {
    auto const plain = runSim({path, "--boards", boards});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(plain.out.find("rejections"), std::string::npos) << plain.out;
    std::vector<std::vector<std::string>> const others = {{"--log", SimTest::tempPath("watched.jsonl")},
                                                          {"--csv", SimTest::tempPath("watched.csv")}};
    for (auto const& extra : others) {
      std::vector<std::string> args = {path, "--boards", boards};
      args.insert(args.end(), extra.begin(), extra.end());
      auto const r = runSim(args);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(withoutWallTime(r.out), withoutWallTime(plain.out)) << boards << " boards, " << extra[0];
    }
  }
}

}  // namespace
