// The agent runner against a real plug-in: dlopen, registration at load into
// the shared registry, creation by type name, start-up and the first mount
// completion; and the texts of what can go wrong.
#include "agentbase/AgentRunner.h"

#include <gtest/gtest.h>

#include <functional>

#include "kiv/ActivityManager.h"

namespace {

class AgentRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override { Kiv::activityManagerIs(Kiv::make<Kiv::ActivityManager>()); }
  void TearDown() override { Kiv::activityManagerIs(nullptr); }

  AgentBase::AgentRunner runner;
  Kiv::Ptr<Velko::EntityManager> manager = Kiv::make<Velko::EntityManager>();
};

TEST_F(AgentRunnerTest, CreatesAndStartsTheAgentOfALoadedPlugin) {
  runner.loadPlugin(TEST_PLUGIN_PATH);
  auto agent = runner.createAgent("Test::Agent", "a1");
  ASSERT_TRUE(agent);
  EXPECT_EQ(agent->name(), Kiv::Name("a1"));

  runner.start(agent, 65535, manager);
  EXPECT_EQ(agent->cellId(), 65535);
  EXPECT_EQ(agent->entityManager(), manager);
  ASSERT_EQ(manager->mountRecords().size(), 1u);
  EXPECT_EQ(manager->mountRecords()[0].path, "test/cell/65535");
  EXPECT_EQ(manager->getEntity("test/complete"), nullptr);  // completion waits for the loop

  Kiv::activityManager()->runUntilIdle();
  auto mark = manager->getEntity("test/complete");
  ASSERT_TRUE(mark);
  EXPECT_EQ(mark->name(), Kiv::Name("a1"));
}

TEST_F(AgentRunnerTest, FailuresSayWhatWentWrong) {
  runner.loadPlugin(TEST_PLUGIN_PATH);
  struct Case {
    char const* what;
    std::function<void()> run;
    char const* expected;  // a part of the message
  };
  Case const cases[] = {
      {"missing plug-in", [&] { runner.loadPlugin("no-such-dir/libNothing.so"); },
       "cannot load plug-in no-such-dir/libNothing.so: no-such-dir/libNothing.so: cannot open shared object "
       "file"},
      {"unknown type", [&] { runner.createAgent("Test::Nobody", "x"); },
       "cannot create agent: unknown type Test::Nobody (is its plug-in loaded?)"},
      {"not an agent", [&] { runner.createAgent("Test::NotAnAgent", "x"); },
       "cannot create agent: type Test::NotAnAgent is not an AgentBase::CAgent"},
      {"no entity manager", [&] { runner.start(runner.createAgent("Test::Agent", "x"), 0, nullptr); },
       "cannot start agent x without an entity manager"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.run();
      ADD_FAILURE() << "no exception";
    } catch (Kiv::Exception const& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(runner.plugins().size(), 1u);  // the failed load is not listed
}

}  // namespace
