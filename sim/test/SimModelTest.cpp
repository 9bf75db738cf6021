// sb820-sim end to end on the model chip: the agent's fan control, sensor
// health and LED flashing as the event log shows them, the demo board run to
// its end, and every shipped example scenario.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "sim/test/RunSim.h"

namespace {

using Json = nlohmann::json;
using SimTest::logLines;
using SimTest::runSim;
using SimTest::writeScenario;

// The status lines of one fan or sensor for one attribute: (t, value).
std::vector<std::pair<double, Json>> statusOf(std::vector<Json> const& log, char const* who, unsigned id,
                                              char const* attr) {
  // Values stay Json because one attribute can hold both kinds: a sensor's temperature is a number
  // while it reads well and the string "-inf" once it has failed. The pairs keep the order of the
  // log.
  std::vector<std::pair<double, Json>> out;
  for (auto const& l : log) {
    // The tests for "status" and for the key who must come before l[who]: l is const, and
    // operator[] on a const Json needs the key to exist. Status lines of other kinds of parts lack
    // it.
    if (l["ev"] == "status" && l.contains(who) && l[who] == id && l["attr"] == attr) {
      out.emplace_back(l["t"].get<double>(), l["value"]);
    }
  }
  return out;
}

// Each speed check leaves the rotor about ten seconds to settle after a request, so samples from 0
// to 10 s and from 30 to 40 s are not judged. The faults fall at half seconds, between polls, so
// that no poll coincides with the change it has to notice.
TEST(SimModel, FansFollowRequestsAndAStallIsReportedWithinTwoPolls) {
  auto const path = writeScenario("fans.json", R"({"until": 70,
      "fans": [{"id": 1, "group": 1, "speed": 40}, {"id": 2, "group": 2, "speed": 60}],
      "events": [{"at": 30, "speed": {"fan": 1, "value": 80}},
                 {"at": 50.5, "fault": {"fan": 2, "kind": "stall"}},
                 {"at": 60.5, "fault": {"fan": 2, "kind": "none"}}]})");
  auto const r = runSim({path, "--log", "-", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto const log = logLines(r.out);

  for (auto const& [t, v] : statusOf(log, "fan", 1, "speed")) {
    if (t >= 10 && t < 30) {
      EXPECT_NEAR(v.get<double>(), 40, 3) << "at " << t;
    }
    if (t >= 40) {
      EXPECT_NEAR(v.get<double>(), 80, 3) << "at " << t;
    }
  }
  // The upper limit is 50 because fan 2 stalls at 50.5; its speed is not judged after that, only
  // its health below.
  for (auto const& [t, v] : statusOf(log, "fan", 2, "speed")) {
    if (t >= 10 && t < 50) {
      EXPECT_NEAR(v.get<double>(), 60, 3) << "at " << t;
    }
  }
  // -1 means no failed status was seen. It also makes the test fail if the stall goes unreported,
  // since -1 is not greater than 50.5.
  double firstFailed = -1, lastFailed = -1;
  for (auto const& [t, v] : statusOf(log, "fan", 2, "hwStatus")) {
    if (v == 2) {
      if (firstFailed < 0) firstFailed = t;
      lastFailed = t;
    }
    // Between 50.5 and 64 either health may be read, as the stall and the recovery are each
    // noticed some time after they happen. With a fan poll every 2 s, the stall at 50.5 shows at
    // 52 or 54, and the recovery at 60.5 leaves 62 as the last poll that may still say failed.
    if (t < 50.5 || t > 64.0) {
      EXPECT_EQ(v, 1) << "at " << t;
    }
  }
  EXPECT_GT(firstFailed, 50.5);
  EXPECT_LE(firstFailed, 54.0) << "the stall must show within a poll or two";
  EXPECT_LE(lastFailed, 62.0) << "the recovered fan must read as working within a poll or two";
  for (auto const& [t, v] : statusOf(log, "fan", 1, "hwStatus")) {
    EXPECT_EQ(v, 1) << "the other fan is not disturbed";
  }
}

// Every read of a tach register tells the rotor's true speed beside the
// byte, so that the loop can be judged from outside; no other read does,
// and the plain register chip, which has no rotors, never does.
TEST(SimModel, TachReadsCarryTheRotorsTrueSpeed) {
  // The same board runs on both chips, so the register chip serves as the counter-check: its tach
  // reads are logged too, but without a rotor speed.
  for (std::string const chip : {"model", "registers"}) {
    auto const path = writeScenario("rpm.json", R"({"until": 30, "chip": ")" + chip + R"(",
        "fans": [{"id": 1, "group": 1, "speed": 40}]})");
    auto const r = runSim({path, "--log", "-", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    int tachReads = 0;
    for (auto const& l : logLines(r.out)) {
      if (l["ev"] != "read") continue;
      // Fan 1, low and high byte.
      bool const tach =
          l["offset"] == 1129 || l["offset"] == 1130;  // NOLINT(misc-redundant-expression): two offsets
      // Comparing the two booleans checks both directions at once: a tach read on the model chip
      // must carry "rpm", and any other read must not.
      EXPECT_EQ(l.contains("rpm"), tach && chip == "model") << l.dump();
      // 40 % of the default maxRpm of 10000 is 4000 rpm, and 80 rpm is 2 % of that. Reads before
      // 20 s are left out while the rotor runs up.
      if (l.contains("rpm") && l["t"].get<double>() >= 20) {
        EXPECT_NEAR(l["rpm"].get<double>(), 4000, 80) << l.dump();
      }
      tachReads += tach;
    }
    // Without this floor the register chip could pass by never reading the tach at all.
    EXPECT_GT(tachReads, 20) << chip;
  }
}

TEST(SimModel, AnOpenSensorReachesHealth3AndIsReadEvery120Seconds) {
  auto const path = writeScenario("sensor.json", R"({"until": 400, "calibration": "0x45",
      "sensors": [{"input": 2, "ambient": 30, "load": 0}],
      "events": [{"at": 10.5, "fault": {"sensor": 2, "kind": "open"}}]})");
  auto const r = runSim({path, "--log", "-", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto const log = logLines(r.out);

  // Health 1 is a good reading, 2 an implausible one and 3 a failed sensor, as the checks below
  // use them.
  auto const health = statusOf(log, "sensor", 2, "hwStatus");
  double failedAt = -1;
  int implausibleInARow = 0;
  for (auto const& [t, v] : health) {
    if (t < 10.5) {
      EXPECT_EQ(v, 1) << "at " << t;
    }
    // The count must be updated before the test for 3. A sequence 1, 2, 2, 2, 3 arrives at the
    // failure with a count of 3, while 2, 2, 1, 2, 3 would arrive with 1 and fail. Only the first
    // 3 sets failedAt, so later ones do not move it.
    if (v == 2) ++implausibleInARow;
    if (v == 1) implausibleInARow = 0;
    if (v == 3 && failedAt < 0) {
      failedAt = t;
      EXPECT_EQ(implausibleInARow, 3) << "health 3 follows the third implausible pass in a row";
    }
  }
  ASSERT_GT(failedAt, 10.5);
  // Between the fault at 10.5 s and failedAt the published temperature is not judged. From
  // failedAt on it must be the string "-inf", as JSON has no number for infinity.
  for (auto const& [t, v] : statusOf(log, "sensor", 2, "temperature")) {
    if (t < 10.5) {
      EXPECT_NEAR(v.get<double>(), 30, 0.5) << "at " << t;
    }
    if (t >= failedAt) {
      EXPECT_EQ(v, "-inf");
    }
  }
  // From the failure on, the input's low register is read every 120 seconds.
  std::vector<double> reads;
  for (auto const& l : log) {
    // Each input takes four offsets, so input 2 has its low register at 1173 + 8 = 1181. The
    // comparison is >= because the read that leads to the failure carries the same time as the
    // health line and is the first one counted.
    if (l["ev"] == "read" && l["offset"] == 1173 + 4 * 2 && l["t"].get<double>() >= failedAt)
      reads.push_back(l["t"]);
  }
  // Three reads give two intervals to compare, and the assertion also guards reads[0]. If the
  // failure comes near 13 s, the run of 400 s has room for further reads near 133, 253 and 373 s.
  ASSERT_GE(reads.size(), 3u);
  EXPECT_EQ(reads[0], failedAt);
  for (std::size_t i = 1; i < reads.size(); ++i) EXPECT_EQ(reads[i], reads[i - 1] + 120);
}

TEST(SimModel, LedStatesAreDecodedFromThePinWrites) {
  auto const path = writeScenario("leds.json", R"({"until": 12,
      "leds": [{"name": "status", "red": "0x500", "green": "0x501", "greenLit": true}],
      "events": [{"at": 5, "light": {"led": "status", "redLit": true, "flashPeriod": 1}},
                 {"at": 10, "light": {"led": "status"}}]})");
  auto const r = runSim({path, "--log", "-", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The state at each time: the last "led" line at or before it.
  std::vector<std::pair<double, std::string>> changes;
  for (auto const& l : logLines(r.out)) {
    if (l["ev"] != "led") continue;
    EXPECT_EQ(l["name"], "status");
    // Comparing with true rather than converting to bool lets any other value, null included,
    // count as not lit.
    std::string const state = l["red"] == true     ? (l["green"] == true ? "both" : "red")
                              : l["green"] == true ? "green"
                                                   : "dark";
    changes.emplace_back(l["t"].get<double>(), state);
  }
  // Gives the state in force at time t. The walk does not stop early, so of several changes at the
  // same time the last one logged wins, and a time before the first change reads as dark.
  auto at = [&](double t) {
    std::string s = "dark";
    for (auto const& [ct, cs] : changes) {
      if (ct <= t) s = cs;
    }
    return s;
  };
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.front(), (std::pair<double, std::string>(0.0, "green")));
  // The request at 5 s names red only, and green goes out with it: a light request replaces the
  // whole state, otherwise 5.0 would read "both". The one at 10 s names no colour and so turns
  // everything off.
  EXPECT_EQ(at(4.9), "green");
  // Flashing with a period of 1 s from 5: lit, lit through 5.5, dark at 6, lit at 6.5, ...
  EXPECT_EQ(at(5.0), "red");
  // The sample times lie between the half-second switches, not on them: 5.7 falls in the lit half
  // from 5.5 to 6, 6.2 in the dark half from 6 to 6.5.
  EXPECT_EQ(at(5.7), "red");
  EXPECT_EQ(at(6.2), "dark");
  EXPECT_EQ(at(6.7), "red");
  EXPECT_EQ(at(7.2), "dark");
  EXPECT_EQ(at(11.9), "dark") << "no colour once flashing stops";
}

// The shell returns 0 only if gnuplot is found and runs; the redirection keeps its output out of
// the test's own.
bool haveGnuplot() { return std::system("gnuplot --version > /dev/null 2>&1") == 0; }

TEST(SimModel, DemoRunsToItsEndWithPlausibleTemperaturesAndHealthyFans) {
  std::string const dir = SimTest::tempPath("demo/");
  std::filesystem::create_directories(dir);
  // A plot left by an earlier run would satisfy the check at the end, so it is removed first.
  std::filesystem::remove(dir + "sb820-demo.png");
  // No scenario is named, which makes the program run its demo board.
  auto const r = runSim({"--quiet", "--log", dir + "demo.jsonl"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  auto const log = logLines(SimTest::readAll(dir + "demo.jsonl"));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back()["t"], 120.0) << "runs to its end";

  for (unsigned input : {0u, 1u, 2u}) {
    auto const temps = statusOf(log, "sensor", input, "temperature");
    EXPECT_GE(temps.size(), 100u);
    for (auto const& [t, v] : temps) {
      // This has to stop the test before get<double>(), which throws on the string "-inf" of a
      // failed sensor.
      ASSERT_TRUE(v.is_number()) << "input " << input << " at " << t;
      EXPECT_GT(v.get<double>(), 15) << "input " << input << " at " << t;
      EXPECT_LT(v.get<double>(), 80) << "input " << input << " at " << t;
    }
    for (auto const& [t, v] : statusOf(log, "sensor", input, "hwStatus")) {
      EXPECT_EQ(v, 1);
    }
  }
  bool fan3Failed = false;
  for (unsigned fan : {1u, 2u, 3u, 4u}) {
    for (auto const& [t, v] : statusOf(log, "fan", fan, "hwStatus")) {
      // The demo's fan trouble lies between 40 and 100 s. Outside that span every fan must be
      // healthy; inside it the loop only notes whether fan 3 failed.
      if (t < 40 || t >= 100) {
        EXPECT_EQ(v, 1) << "fan " << fan << " at " << t;
      }
      if (fan == 3 && v == 2) fan3Failed = true;
    }
  }
  EXPECT_TRUE(fan3Failed) << "the demo stalls fan 3";
  for (auto const& l : log) {
    EXPECT_NE(l["ev"], "error") << l.dump();
  }
  if (haveGnuplot()) {
    EXPECT_TRUE(std::filesystem::exists(dir + "sb820-demo.png")) << "the demo leaves its plot";
  }
}

// A fan replaced by one whose curve ends a million times below the speed its
// rotor keeps (full speed 1 rpm, slowing down over hours) leaves the nodes
// it cools far faster than any fan for the rest of the run: half a day then
// takes what any half day takes, and the node follows its cooling.
TEST(SimModel, AFanReplacedFarAboveItsNewCurveCostsNoMoreThanAnyFan) {
  auto const path = writeScenario("replaced.json", R"({"until": 43200,
      "fans": [{"id": 1, "group": 1, "maxRpm": 1000000, "speed": 100}, {"id": 2, "group": 2, "maxRpm": 15000}],
      "sensors": [{"input": 0, "load": 20}, {"input": 1, "load": 20, "fans": [2]}],
      "events": [{"at": 600, "replaceFan": {"id": 1, "group": 1, "maxRpm": 1000000, "speed": 100,
                                            "fullRpm": 1, "tauDown": 10000}}]})");
  auto const r = runSim({path});
  ASSERT_EQ(r.status, 0) << r.err;
  // Still some ten thousand times its full speed at the end: the node sits a
  // thousandth of a kelvin above its ambient; its neighbour, cooled by fan 2 alone, does not.
  std::istringstream summary(r.out.substr(r.out.find("input 0")));
  std::string input, number, board, unit;
  summary >> input >> number >> board;
  EXPECT_EQ(board, "25.0") << r.out;
  EXPECT_NE(r.out.find("43200"), std::string::npos) << "a reading every second: " << r.out;
}

TEST(SimModel, PlotIsWrittenAsSvg) {
  if (!haveGnuplot()) GTEST_SKIP() << "gnuplot is not installed";
  std::string const svg = SimTest::tempPath("plot.svg");
  std::filesystem::remove(svg);
  auto const r = runSim({"--quiet", "--plot", svg});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string const text = SimTest::readAll(svg);
  EXPECT_NE(text.find("<svg"), std::string::npos);
  // The labels are searched as plain text, so the plot must keep its lettering as SVG text and not
  // as outlines.
  for (char const* s : {"rotor speed (rpm)", "PWM duty (%)", "temperature", "time (s)", "fan 3 rpm",
                        "hot spot published", "LED status"}) {
    EXPECT_NE(text.find(s), std::string::npos) << s;
  }
}

TEST(SimModel, EveryExampleParsesAndRuns) {
  int examples = 0;
  for (auto const& entry : std::filesystem::directory_iterator(SB820_EXAMPLES_DIR)) {
    if (entry.path().extension() != ".json") continue;
    ++examples;
    auto const r = runSim({entry.path().string(), "--log", SimTest::tempPath("example.jsonl")});
    EXPECT_EQ(r.status, 0) << entry.path() << "\n" << r.err;
    EXPECT_NE(r.out.find("events applied"), std::string::npos) << entry.path() << "\n" << r.out;
    // Equal positions mean that the first "callback errors:" is followed by 0. With "callback
    // errors: 2" the left search gives npos and the right one a position, so they differ.
    EXPECT_EQ(r.out.find("callback errors: 0"), r.out.find("callback errors:")) << entry.path() << "\n"
                                                                                << r.out;
  }
  // Keeps the test from passing on an empty or wrong directory, where the loop body would not run.
  EXPECT_GE(examples, 3);
}

}  // namespace
