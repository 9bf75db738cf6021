// The board's records without the agent: a fan's target follows its request
// record whoever changes it (here the record itself, as the state database
// or the HTTP steering would), and is held in diagnostics mode.
#include <gtest/gtest.h>

#include "scenario/AgentTarget.h"
#include "scenario/Scenario.h"
#include "sim/Board.h"
#include "sim/RegisterChip.h"

namespace {

TEST(SimBoard, TargetFollowsTheRequestRecordWhoeverChangesIt) {
  Sim::Scenario const scenario = Sim::parseScenario(
      R"({"chip": "registers", "fans": [{"id": 1, "group": 1, "speed": 50}, {"id": 2, "group": 2, "speed": 70}]})",
      "board.json");
  auto const chip = Kiv::make<Sim::RegisterChip>(scenario);
  Sim::EventLog log;
  Sim::StatusWatch watch(log);
  Sim::Board board(scenario, scenario.cell, Kiv::make<Velko::EntityManager>(), chip, chip, log, watch);
  auto const& fan = board.fans().at(1);
  EXPECT_EQ(fan.target, 50.0);

  struct Step {
    double request;
    double target;
  } const steps[] = {{10.0, Sim::kAgentFullSpeed}, {60.0, 60.0}, {30.0, 30.0}, {100.0, 100.0}};
  for (auto const& step : steps) {
    fan.envConfig->speedIs(step.request);
    EXPECT_EQ(fan.target, step.target) << step.request;
  }
  EXPECT_EQ(board.fans().at(2).target, 70.0) << "another fan's target stays";

  // Diagnostics mode keeps requests from the agent: the target is held.
  board.config()->opModeIs(1);
  fan.envConfig->speedIs(40.0);
  EXPECT_EQ(fan.target, 100.0);
}

}  // namespace
