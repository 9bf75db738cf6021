// sb820-sim end to end: what a run reports at its end — the agent's target
// and the operational mode in the summary, the same summary whatever else
// the run writes, and a plot of a board without sensors.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "sim/test/RunSim.h"

namespace {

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
// A rack of more boards than one group runs its groups in turns when only
// its summary is printed, on one loop when it also logs: the same figures.
TEST(SimReport, SummaryIsTheSameWhateverElseTheRunWrites) {
  auto const path = writeScenario("watched.json", R"({"until": 60,
      "fans": [{"id": 1, "group": 1}, {"id": 2, "group": 2, "envConfig": false}],
      "sensors": [{"input": 0, "load": 5}, {"input": 1, "load": 5}],
      "events": [{"at": 10, "fault": {"sensor": 1, "kind": "short"}},
                 {"at": 20, "fault": {"sensor": 1, "kind": "none"}},
                 {"at": 30, "addFan": {"id": 3, "group": 3}}, {"at": 40, "removeFan": 1}]})");
  for (std::string const boards : {"1", "3", "130"}) {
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
