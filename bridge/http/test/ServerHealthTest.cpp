// /healthz and /readyz as the program fills them in: alive while the loop
// passes, ready once every named condition is met, each answer saying why.
#include <gtest/gtest.h>

#include "bridge/http/ServerHealth.h"

namespace {

using namespace std::chrono_literals;

TEST(ServerHealth, AliveWhileTheLoopPassesReadyWhenEveryConditionIsMet) {
  Http::ServerHealth health;
  auto const t0 = Http::ServerHealth::Clock::now();
  EXPECT_EQ(health.alive(t0).status, 503);
  EXPECT_EQ(health.alive(t0).text, "stalled: the loop has not ended a pass yet\n");
  health.passIs(t0);
  EXPECT_EQ(health.alive(t0 + 1s).status, 200);
  EXPECT_EQ(health.alive(t0 + 1s).text, "alive: the loop's last pass ended 1.0 s ago\n");
  EXPECT_EQ(health.alive(t0 + 12s).status, 503);
  EXPECT_EQ(health.alive(t0 + 12s).text, "stalled: the loop's last pass ended 12.0 s ago\n");

  EXPECT_EQ(health.ready().status, 200);
  health.conditionIs("mounts", false, "incomplete");
  health.conditionIs("state database", false, "disconnected");
  EXPECT_EQ(health.ready().status, 503);
  EXPECT_EQ(health.ready().text, "not ready: mounts incomplete; state database disconnected\n");
  health.conditionIs("mounts", true);
  EXPECT_EQ(health.ready().text, "not ready: state database disconnected\n");
  health.conditionIs("state database", true);
  EXPECT_EQ(health.ready().status, 200);
  EXPECT_EQ(health.ready().text, "ready\n");
}

}  // namespace
