// The step report: its figures on hand-made samples, the schedule it plays,
// and the tool end to end on a small board (which runs the built simulator
// and plug-in), with the inputs it refuses.
#include <gtest/gtest.h>

#include <cmath>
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
  Step up;
  up.start = 100;
  up.from = 30;
  up.to = 80;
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
  Step down;
  down.start = 200;
  down.from = 80;
  down.to = 30;
  auto samples = polls(100, {3000, 3000, 3000});
  for (auto const& s : polls(200, {8000, 2700, 3000, 3000, 3000})) samples.push_back(s);
  samples.push_back({200 + kHoldSeconds, 9000});
  Figures const f = figuresOf(samples, down, 10000);
  EXPECT_EQ(f.polls, 2);
  EXPECT_NEAR(f.overshoot, 10.0, 1e-9);
  EXPECT_NEAR(f.steadyError, ((8000 + 2700 + 3 * 3000) / 5.0 - 3000) * 100 / 3000, 1e-9);
}

// Where a measurement's window starts, by what the segment plays: a step
// at its request, a change or a swap at the poll before it (the poll after
// a segment's start), a stall at its release.
TEST(StepScheduleTest, WindowsStartAtTheRequestThePollBeforeAChangeOrTheRelease) {
  struct Case {
    Step::Kind kind;
    double share;
    double event, window;  // after the segment's start
  } const cases[] = {
      {Step::Kind::step, 0.0, 0.0, 0.0},
      {Step::Kind::change, 0.0, 2.0, 2.0},
      {Step::Kind::change, 0.7, 3.4, 2.0},
      {Step::Kind::swap, 0.3, 2.6, 2.0},
      {Step::Kind::stall, 0.3, 2.6, 2.6 + kStallSeconds},
  };
  for (auto const& k : cases) {
    Step s;
    s.kind = k.kind;
    s.start = 600;
    s.share = k.share;
    EXPECT_DOUBLE_EQ(s.eventAt(), 600 + k.event) << s.name();
    EXPECT_DOUBLE_EQ(s.windowStart(), 600 + k.window) << s.name();
    EXPECT_DOUBLE_EQ(s.duration(), std::ceil((k.window + kHoldSeconds) / kPollSeconds) * kPollSeconds)
        << s.name();
  }
}

TEST(StepScheduleTest, MeetsTheFanAtTwoPointsThenStepsChangesAndStalls) {
  auto const steps = standardSteps();
  ASSERT_GE(steps.size(), 2u);
  EXPECT_FALSE(steps[0].measured);
  EXPECT_EQ(steps[1].to, 80);
  std::size_t measured = 0, changes = 0, stalls = 0, afterStalls = 0;
  for (std::size_t n = 1; n < steps.size(); ++n) {
    Step const& s = steps[n];
    EXPECT_DOUBLE_EQ(s.start, steps[n - 1].start + steps[n - 1].duration()) << n;
    EXPECT_EQ(std::fmod(s.start, kPollSeconds), 0.0) << n;  // every segment starts on a poll
    if (s.kind == Step::Kind::change && !s.measured) {
      // The strength given back, at a hold elsewhere than the next change.
      EXPECT_EQ(s.strength, 1.0) << n;
      if (n + 3 < steps.size() && steps[n + 3].kind == Step::Kind::change) {
        EXPECT_NE(s.to, steps[n + 3].to) << n;
      }
    } else if (s.kind == Step::Kind::change) {
      // A change of strength during a hold: the speed starts off by it, the
      // first change the fan makes at that target.
      ++changes;
      EXPECT_EQ(s.to, steps[n - 1].to) << n;
      EXPECT_DOUBLE_EQ(s.from, s.to * s.strength) << n;
      EXPECT_EQ(steps[n - 1].strength, 1.0) << n;
    } else if (s.kind == Step::Kind::stall) {
      ++stalls;
      EXPECT_TRUE(s.measured);
      EXPECT_EQ(s.to, steps[n - 1].to) << n;
      EXPECT_EQ(steps[n + 1].after, "stall") << n;
    } else {
      EXPECT_EQ(s.from, steps[n - 1].to) << n;  // every step starts where the last one went
      afterStalls += s.after == "stall";
    }
    measured += s.measured;
  }
  EXPECT_EQ(changes, std::size(kChangeShares) * std::size(kChangeTargets) * std::size(kStrengthChanges));
  EXPECT_EQ(stalls, std::size(kStallTargets));
  EXPECT_EQ(afterStalls, stalls);
  EXPECT_EQ(measured, std::size(kStandardTargets) * (std::size(kStandardTargets) - 1) + changes + 2 * stalls);
  EXPECT_EQ(steps.back().strength, 1.0);

  // A swap adds its hold and the steps after it, at the end.
  auto const swapped = standardSteps(Swap{1, 2});
  ASSERT_EQ(swapped.size(), steps.size() + 2 + std::size(kAfterSwapTargets));
  EXPECT_EQ(swapped[steps.size() + 1].kind, Step::Kind::swap);
  EXPECT_EQ(swapped.back().after, "swap");

  auto const scenario =
      stepScenario(nlohmann::json::parse(R"({"fans": [{"id": 1, "group": 1, "fullRpm": 9000, "tauUp": 1},
      {"id": 9, "group": 2, "tauDown": 9, "noise": 0.9}], "events": [1]})"),
                   {1}, swapped, 7, Swap{1, 9});
  EXPECT_EQ(scenario["seed"], 7);
  EXPECT_EQ(scenario["fans"][0]["speed"], 30);
  EXPECT_EQ(scenario["until"], swapped.back().start + swapped.back().duration());
  // A speed request a segment, a replaced fan 1 at each change of strength
  // and each return from one, a stall and its release per stall, and the
  // swap; fan 9 is not stepped.
  std::vector<double> fullRpms;
  std::size_t speeds = 0, faults = 0;
  nlohmann::json swappedIn;
  for (auto const& e : scenario["events"]) {
    if (e.contains("speed")) ++speeds;
    if (e.contains("fault")) {
      ++faults;
      EXPECT_EQ(e["fault"]["fan"], 1);
    }
    if (!e.contains("replaceFan")) continue;
    EXPECT_EQ(e["replaceFan"]["id"], 1);
    EXPECT_FALSE(e["replaceFan"].contains("speed"));
    fullRpms.push_back(e["replaceFan"]["fullRpm"].get<double>());
    swappedIn = e["replaceFan"];
  }
  EXPECT_EQ(speeds, swapped.size());
  EXPECT_EQ(faults, 2 * stalls);
  ASSERT_EQ(fullRpms.size(), 2 * changes + 1);
  EXPECT_DOUBLE_EQ(fullRpms[0], 0.85 * 9000);
  EXPECT_DOUBLE_EQ(fullRpms[1], 9000);
  EXPECT_DOUBLE_EQ(fullRpms[2], 1.15 * 9000);
  // The swap: fan 1's record with fan 9's physics (its full speed its maxRpm).
  EXPECT_EQ(swappedIn["group"], 1);
  EXPECT_EQ(swappedIn["fullRpm"], 10000);
  EXPECT_FALSE(swappedIn.contains("tauUp"));
  EXPECT_EQ(swappedIn["tauDown"], 9);
  EXPECT_EQ(swappedIn["noise"], 0.9);
  EXPECT_THROW(stepScenario(scenario, {1}, swapped, 7, Swap{1, 3}), std::invalid_argument);
}

TEST(StepReportTool, ReportsEveryFanWithATachAndRefusesWhatItCannotUse) {
  auto const board = SimTest::writeScenario("board.json", R"({"fans": [
      {"id": 1, "group": 1, "label": "rated"},
      {"id": 2, "group": 2, "label": "weak", "fullRpm": 8500, "stallDuty": 25}]})");
  std::string const table = SimTest::tempPath("table.txt");
  auto const r = SimTest::runSim({board, "--seeds", "1", "--table", table});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string const text = SimTest::readAll(table);
  for (char const* part : {"Fan law tuning: the defaults", "rated (id 1", "weak (id 2", "30->80", "100->55",
                           "80 x1.15", "50 x0.85 @0.7", "30 stall 20s", "30->55 after stall",
                           "worst of steps up", "worst of changes of strength", "worst of stall recoveries",
                           // the weak fan cannot reach 100 %, nor 80 % once it lost 15 %
                           "30->100                 --  above the fan's full speed then (8500 rpm)",
                           "80 x0.85                --  above the fan's full speed then (7225 rpm)"})
    EXPECT_NE(text.find(part), std::string::npos) << part << " in\n" << text;
  EXPECT_EQ(text.find("never"), std::string::npos) << text;

  // A constant of the fan law tried: a tuning file, then a setting over it,
  // handed to the simulator; what is no setting is refused before any run.
  std::string const tuning =
      SimTest::writeScenario("tuning.txt", "hold.significance = 3.5\nmove.maxPush = 3\n");
  auto const tuned =
      SimTest::runSim({board, "--seeds", "1", "--tuning", tuning, "--set", "move.maxPush=2.5"});
  ASSERT_EQ(tuned.status, 0) << tuned.err;
  EXPECT_NE(tuned.out.find("Fan law tuning: move.maxPush=2.5,hold.significance=3.5\n"), std::string::npos)
      << tuned.out;
  for (std::vector<std::string> const& refused : {std::vector<std::string>{"--set", "hold.band=0.5"},
                                                  {"--set", "hold.bandwidth=1"},
                                                  {"--tuning", SimTest::tempPath("no-tuning.txt")}}) {
    std::vector<std::string> args{board};
    args.insert(args.end(), refused.begin(), refused.end());
    auto const r2 = SimTest::runSim(args);
    EXPECT_EQ(r2.status, 2) << refused[1];
    EXPECT_NE(r2.err.find(refused[1]), std::string::npos) << r2.err;
  }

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
  for (char const* swap : {"1", "1:3", "3:1", "1:1", "1-2"})
    EXPECT_EQ(SimTest::runSim({board, "--swap", swap}).status, 2) << swap;
  auto const swapped = SimTest::runSim({board, "--seeds", "1", "--swap", "2:1"});
  ASSERT_EQ(swapped.status, 0) << swapped.err;
  EXPECT_NE(swapped.out.find("fan 2 gets the physics of fan 1"), std::string::npos);
  EXPECT_NE(swapped.out.find("100->50 after swap"), std::string::npos);
  EXPECT_EQ(SimTest::runSim({SimTest::tempPath("missing.json")}).status, 2);
}

}  // namespace
