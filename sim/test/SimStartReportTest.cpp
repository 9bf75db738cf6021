// sb820-sim end to end: what a run says about its scenario before the agent
// starts — the board line that opens the event log, and the warnings on
// scenario mistakes that let the run go on.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "sim/test/RunSim.h"

namespace {

using Json = nlohmann::json;
using SimTest::logLines;
using SimTest::runSim;
using SimTest::writeScenario;

struct WarningCase {
  char const* name;
  char const* scenario;
  // The path of the offending entry in the scenario, such as events[0].addLed; it must match
  // exactly in the log.
  char const* where;
  // A fragment of the message, looked for both on standard error and in the log line.
  char const* says;
};

// Each scenario holds exactly one mistake, because the test accepts exactly one warning. Several
// depend on defaults: a fan without a speed asks for 50 % and one without maxRpm has 10000. Pins
// may be written in decimal or as a hex string, so 1281 and "0x501" clash as the same register.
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
    // The warning must reach standard error even with --quiet, and the run must still end with
    // status 0.
    EXPECT_NE(r.err.find(std::string("sb820-sim: warning: ") + c.where + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    int warnings = 0;
    for (auto const& l : logLines(r.out)) {
      if (l["ev"] != "warning") continue;
      ++warnings;
      // The scenario is judged before the run starts, so the warning is stamped 0 even when the
      // event it concerns is due at 5 or 12 s.
      EXPECT_EQ(l["t"], 0.0);
      EXPECT_EQ(l["where"], c.where);
      EXPECT_NE(l["msg"].get<std::string>().find(c.says), std::string::npos) << l.dump();
    }
    // Catches a mistake reported twice as well as a second, unexpected warning.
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
  // Here the early end comes from --until, whereas an event beyond the scenario's own until does
  // warn.
  EXPECT_EQ(cut.err, "");
  for (char const* example : {"demo.json", "registers.json", "sensor-backoff.json", "bus-faults.json"}) {
    auto const e = runSim({std::string(SB820_EXAMPLES_DIR) + "/" + example, "--quiet"});
    // Only the word "warning" is ruled out here, so an example may write other text to standard
    // error.
    EXPECT_EQ(e.err.find("warning"), std::string::npos) << example << ": " << e.err;
  }
}

TEST(SimReport, BoardLineDescribesTheBoardAsLoaded) {
  auto const path = writeScenario("board.json", R"({"cell": 7, "until": 3,
    "fans": [{"id": 2, "group": 3, "tauUp": 4}], "sensors": [{"input": 1, "offset": -2}],
    "leds": [{"name": "s", "green": "0x500", "flashPeriod": 1}], "registers": {"0x4ea": 5},
    "events": [{"at": 1, "opMode": "diagsMode"}]})");
  // --until 2 overrides the 3 in the scenario, so the board line must show 2, while the other
  // values come from the file or from defaults.
  auto const r = runSim({path, "--quiet", "--log", "-", "--until", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto const lines = logLines(r.out);
  ASSERT_FALSE(lines.empty());
  // The reference is const, and operator[] on a const Json needs the key to exist. Each key read
  // below must therefore be in the line, with null for an LED element the board lacks.
  Json const& board = lines[0];
  EXPECT_EQ(board["ev"], "board");
  EXPECT_EQ(board["t"], 0.0);
  EXPECT_EQ(board["cell"], 7);
  EXPECT_EQ(board["chip"], "model");
  // The mode at the start: the switch to diagsMode at 1 s is only counted in "events", not applied
  // yet.
  EXPECT_EQ(board["opMode"], 0);
  EXPECT_EQ(board["until"], 2.0) << "the end the run uses";
  // Register keys are written in one form, so "0x4ea" in the scenario comes back as "0x4EA". Pins
  // come back as numbers, so "0x500" becomes 1280.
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
  // The board line opens the log and must not occur again.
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
  // The last 6 bytes of the path are the byte FF and ".json". They are replaced by C3 BF, the
  // UTF-8 form of U+00FF, and ".json"; the rest of the path must come through unchanged.
  EXPECT_EQ(source, path.substr(0, path.size() - 6) + "\xC3\xBF.json");
}

}  // namespace
