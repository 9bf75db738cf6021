// The step report: its figures on hand-made samples, the schedule it plays,
// and the tool end to end on a small board (which runs the built simulator
// and plug-in), with the inputs it refuses.
#include <gtest/gtest.h>

#include <filesystem>

#include "tools/step-report/StepAnalysis.h"
#include "tools/step-report/StepSchedule.h"
// RunSim.h runs the program at SB820_SIM_PATH: here, the report tool.
#include "sim/test/RunSim.h"

namespace {

using namespace StepReport;

std::vector<Sample> polls(double at, std::vector<double> const& rpm) {
  std::vector<Sample> samples;
  for (std::size_t n = 0; n < rpm.size(); ++n) samples.push_back({at + 2.0 * static_cast<double>(n), rpm[n]});
  return samples;
}

TEST(StepAnalysisTest, CountsPollsToTheBandAndMeasuresOvershootAndSteadyError) {
  Step const up{100, 30, 80, true};
  struct Case {
    char const* what;
    std::vector<double> rpm;
    int polls;
    double overshoot;
  } const cases[] = {
      {"lands at once", {3000, 8000, 8010, 7990, 8000}, 1, 0.125},
      {"overshoots then settles", {3000, 8800, 8200, 8100, 8000, 8000}, 3, 10.0},
      {"leaves the band late", {3000, 8000, 8000, 8200, 8000}, 4, 2.5},
      {"never arrives", {3000, 5000, 6000, 7000, 7500}, -1, 0.0},
  };
  for (auto const& k : cases) {
    Figures const f = figuresOf(polls(100, k.rpm), up, 10000);
    EXPECT_EQ(f.polls, k.polls) << k.what;
    EXPECT_NEAR(f.overshoot, k.overshoot, 1e-9) << k.what;
  }
  // Samples outside the step's window do not count; a step down overshoots below.
  Step const down{200, 80, 30, true};
  auto samples = polls(100, {3000, 3000, 3000});
  for (auto const& s : polls(200, {8000, 2700, 3000, 3000, 3000})) samples.push_back(s);
  samples.push_back({200 + kHoldSeconds, 9000});
  Figures const f = figuresOf(samples, down, 10000);
  EXPECT_EQ(f.polls, 2);
  EXPECT_NEAR(f.overshoot, 10.0, 1e-9);
  EXPECT_NEAR(f.steadyError, ((8000 + 2700 + 3 * 3000) / 5.0 - 3000) * 100 / 3000, 1e-9);
}

TEST(StepScheduleTest, MeetsTheFanAtTwoPointsThenStepsBetweenEveryPairOfTargets) {
  auto const steps = standardSteps();
  ASSERT_GE(steps.size(), 2u);
  EXPECT_FALSE(steps[0].measured);
  EXPECT_EQ(steps[1].to, 80);
  std::size_t measured = 0, changes = 0;
  for (std::size_t n = 1; n < steps.size(); ++n) {
    EXPECT_EQ(steps[n].at - steps[n - 1].at, kHoldSeconds);
    if (steps[n].strength != steps[n - 1].strength && steps[n].strength == 1.0) {
      // The strength back, during a hold elsewhere.
      EXPECT_FALSE(steps[n].measured);
      EXPECT_EQ(steps[n].from, steps[n].to) << n;
      EXPECT_NE(steps[n].to, steps[n + 2].to) << n;
    } else if (steps[n].measured && steps[n].strength != 1.0) {
      // A change of strength during a hold: the speed starts off by it.
      ++changes;
      EXPECT_TRUE(steps[n].measured);
      EXPECT_EQ(steps[n].to, steps[n - 1].to) << n;
      EXPECT_DOUBLE_EQ(steps[n].from, steps[n].to * steps[n].strength) << n;
    } else {
      EXPECT_EQ(steps[n].from, steps[n - 1].to) << n;  // every step starts where the last one went
    }
    measured += steps[n].measured;
  }
  EXPECT_EQ(changes, std::size(kChangeTargets) * std::size(kStrengthChanges));
  EXPECT_EQ(measured, std::size(kStandardTargets) * (std::size(kStandardTargets) - 1) + changes);
  auto const scenario =
      stepScenario(nlohmann::json::parse(R"({"fans": [{"id": 1, "group": 1, "fullRpm": 9000},
      {"id": 9, "group": 2}], "events": [1]})"),
                   {1}, steps, 7);
  EXPECT_EQ(scenario["seed"], 7);
  EXPECT_EQ(scenario["fans"][0]["speed"], 30);
  EXPECT_EQ(scenario["until"], steps.back().at + kHoldSeconds);
  // A speed request a step, and a replaced fan 1 at each change of
  // strength and at each return from one; fan 9 is not stepped.
  std::vector<double> fullRpms;
  std::size_t speeds = 0;
  for (auto const& e : scenario["events"]) {
    if (e.contains("speed")) ++speeds;
    if (!e.contains("replaceFan")) continue;
    EXPECT_EQ(e["replaceFan"]["id"], 1);
    EXPECT_FALSE(e["replaceFan"].contains("speed"));
    fullRpms.push_back(e["replaceFan"]["fullRpm"].get<double>());
  }
  EXPECT_EQ(speeds, steps.size());
  ASSERT_EQ(fullRpms.size(), 2 * changes - 1);
  EXPECT_DOUBLE_EQ(fullRpms[0], 0.85 * 9000);
  EXPECT_DOUBLE_EQ(fullRpms[1], 9000);
  EXPECT_DOUBLE_EQ(fullRpms[2], 1.15 * 9000);
}

TEST(StepReportTool, ReportsEveryFanWithATachAndRefusesWhatItCannotUse) {
  auto const board = SimTest::writeScenario("board.json", R"({"fans": [
      {"id": 1, "group": 1, "label": "rated"},
      {"id": 2, "group": 2, "label": "weak", "fullRpm": 8500, "stallDuty": 25}]})");
  std::string const table = SimTest::tempPath("table.txt");
  auto const r = SimTest::runSim({board, "--seeds", "1", "--table", table});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string const text = SimTest::readAll(table);
  for (char const* part :
       {"rated (id 1", "weak (id 2", "30->80", "100->55", "80 x1.15", "worst up", "worst change of strength"})
    EXPECT_NE(text.find(part), std::string::npos) << part << " in\n" << text;

  struct Bad {
    char const* what;
    std::string scenario;
  } const bads[] = {
      {"the register chip", R"({"chip": "registers", "fans": [{"id": 1, "group": 1}]})"},
      {"no fan with a tach", R"({"fans": [{"id": 9, "group": 1}]})"},
      {"a bad scenario", R"({"fans": [{"id": 1}]})"},
  };
  for (auto const& b : bads) {
    auto const bad = SimTest::runSim({SimTest::writeScenario("bad.json", b.scenario)});
    EXPECT_EQ(bad.status, 2) << b.what;
    EXPECT_FALSE(bad.err.empty()) << b.what;
  }
  EXPECT_EQ(SimTest::runSim({board, "--seeds", "0"}).status, 2);
  EXPECT_EQ(SimTest::runSim({SimTest::tempPath("missing.json")}).status, 2);
}

}  // namespace
