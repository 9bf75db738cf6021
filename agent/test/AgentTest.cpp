// The agent: its mounts, the completion that creates the controllers, the
// passive-mount switch, repeated hooks, the root attribute and teardown.
#include "agent/Agent.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "agent/test/AgentTestSupport.h"
#include "kiv/Exception.h"
#include "kiv/TypeRegistry.h"
#include "velko/EntityManager.h"

namespace {

using namespace AgentTest;
using Sb820::Agent;
using Velko::MountRecord;

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  // The last argument overwrites a value that is already set. An empty value still leaves the
  // variable present, which is the case the passive test needs.
  ScopedEnv(char const* name, char const* value) : name_(name) { setenv(name, value, 1); }
  // Removes the variable instead of restoring an earlier value, which suits these tests because
  // SetUp clears it anyway.
  ~ScopedEnv() { unsetenv(name_); }
  // A copy would unset the variable when it died, while the first object still counts on it.
  ScopedEnv(ScopedEnv const&) = delete;
  ScopedEnv& operator=(ScopedEnv const&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass a static
  // constant.
  char const* name_;
};

class AgentTest : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    // A variable inherited from the calling shell would stop each completion before it made any
    // controller.
    unsetenv(Agent::kPassiveMountVariable);
    startOn(3);
  }
  // A fresh agent and entity manager for cell, the configuration at its path.
  void startOn(U16 cell) {
    manager = Kiv::make<Velko::EntityManager>();
    // Assigning the new agent lets go of the previous one, so a test can call this repeatedly and
    // start without a root each time.
    agent = Sb820::agentFactory("agent");
    agent->cellIdIs(cell);
    agent->entityManagerIs(manager);
    // Spelled out here instead of asking configPath, so a wrong path in the agent makes the
    // look-up miss and the tests fail.
    path = "hardware/cell/" + std::to_string(cell) + "/sb820/config";
    manager->entityIs(path, config);
  }
  // doInit, then the completion it submitted.
  void run() {
    agent->doInit();
    // doInit only submits the completion; the loop has to run before any controller exists.
    Kiv::activityManager()->runUntil(0.0);
  }
  Kiv::Ptr<Sb820::Sb820Agent> root() const { return agent->impl(); }

  // Built by a member initialiser, so before SetUp runs: the chip it uses must already exist once
  // the base fixture is constructed. The same object serves each startOn within a test.
  Kiv::Ptr<Sb820Config> config = newConfig("config");
  Kiv::Ptr<Velko::EntityManager> manager;
  Kiv::Ptr<Agent> agent;
  Kiv::String8 path;
};

std::vector<MountRecord> expectedMounts(Kiv::String8 const& configPath) {
  // The order is that of the doMount calls in doInit. The last record differs in true and 0U,
  // which come from doFilteredMount and its filter type 0.
  return {
      {configPath, "Hardware::Sb820::Sb820Config", "r", false, std::nullopt, false, {}, {}},
      {"environment/cooling/status", "Environment::Cooling::Status", "w", false, std::nullopt, false, {}, {}},
      {"environment/temperature/config",
       "Environment::Temperature::Config",
       "r",
       false,
       std::nullopt,
       false,
       {},
       {}},
      {"environment/temperature/status", "Environment::Temperature::Status", "w", true, 0U, false, {}, {}},
  };
}

TEST_F(AgentTest, InitMountsThenCompletionCreatesTheControllers) {
  struct Case {
    U16 cell;
    char const* path;
  } const cases[] = {
      {0, "hardware/cell/0/sb820/config"},
      {65535, "hardware/cell/65535/sb820/config"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.cell);
    startOn(c.cell);
    // Drops what earlier cases traced, so the first two records checked below belong to this case.
    sink->records.clear();
    agent->doInit();
    EXPECT_EQ(agent->configPath(), c.path);
    EXPECT_EQ(manager->mountRecords(), expectedMounts(c.path));
    // The first three values are the arguments of doClose, and 4 is the number of mounts in the
    // group.
    EXPECT_EQ(manager->closeRecords(), (std::vector<Velko::CloseRecord>{{false, "", 0.0, 4}}));
    ASSERT_NE(root(), nullptr);
    EXPECT_EQ(root()->name(), Kiv::Name(""));
    EXPECT_EQ(root()->ledCtrl(), nullptr) << "controllers only come with the completion";

    Kiv::activityManager()->runUntil(0.0);
    ASSERT_NE(root()->ledCtrl(), nullptr);
    ASSERT_NE(root()->fanCtrl(), nullptr);
    ASSERT_NE(root()->tempCtrl(), nullptr);
    // These compare pointers: the controllers must hold the very object placed at the path, not an
    // equal copy.
    EXPECT_EQ(root()->ledCtrl()->sb820Config(), config);
    EXPECT_EQ(root()->fanCtrl()->controllerConfig(), config->fanController());
    EXPECT_EQ(root()->fanCtrl()->sb820Config(), config);
    EXPECT_EQ(root()->tempCtrl()->sb820Config(), config);

    // Guards the access to index 1 below. More records are allowed, since only the first two are
    // checked.
    ASSERT_GE(sink->records.size(), 2U);
    for (auto const& [record, text] :
         {std::pair{sink->records.front(), "doInit"}, std::pair{sink->records[1], "doMountsComplete"}}) {
      EXPECT_EQ(record.message, text);
      EXPECT_EQ(record.function, text);
      EXPECT_EQ(record.level, 9);
      EXPECT_EQ(record.module, "Sb820Agent");
    }
  }
}

TEST_F(AgentTest, PassiveMountVariableEvenEmptyStopsTheCompletion) {
  ScopedEnv const passive(Agent::kPassiveMountVariable, "");
  run();
  // Shows that the completion did arrive, so the missing controllers are due to the variable and
  // not to a loop that never delivered it.
  EXPECT_TRUE(traced("doMountsComplete"));
  ASSERT_NE(root(), nullptr);
  EXPECT_EQ(root()->ledCtrl(), nullptr);
  EXPECT_EQ(root()->fanCtrl(), nullptr);
  EXPECT_EQ(root()->tempCtrl(), nullptr);
  EXPECT_EQ(manager->mountRecords().size(), 4U);
  EXPECT_TRUE(chip->accesses().empty());
}

TEST_F(AgentTest, FailedMountStatusStillCreatesTheControllers) {
  // The configuration is still at its path, so the look-up succeeds whatever the status says.
  manager->mountStatusIs(Velko::MountStatus::failure);
  run();
  EXPECT_NE(root()->ledCtrl(), nullptr);
  EXPECT_NE(root()->fanCtrl(), nullptr);
  EXPECT_NE(root()->tempCtrl(), nullptr);
}

TEST_F(AgentTest, SecondCompletionKeepsWhatItCan) {
  run();
  // Holding the first three controllers keeps them alive, so a replacement cannot reuse an address
  // and pass for the old one in the comparisons below.
  auto const led = root()->ledCtrl();
  auto const fan = root()->fanCtrl();
  auto const temp = root()->tempCtrl();

  // Called directly, without the loop. With the same configuration object all three keep rules
  // answer true.
  agent->doMountsComplete(Velko::MountStatus::success, manager);
  EXPECT_EQ(root()->ledCtrl(), led);
  EXPECT_EQ(root()->fanCtrl(), fan);
  EXPECT_EQ(root()->tempCtrl(), temp);

  auto const other = newConfig("other");
  // A different object at the same path separates the rules: the LED controller is kept and
  // re-bound, while fan and temperature compare the configuration, find another one and are
  // replaced.
  manager->entityIs(path, other);
  agent->doMountsComplete(Velko::MountStatus::success, manager);
  EXPECT_EQ(root()->ledCtrl(), led);
  EXPECT_EQ(led->sb820Config(), other);
  EXPECT_NE(root()->fanCtrl(), fan);
  EXPECT_EQ(root()->fanCtrl()->controllerConfig(), other->fanController());
  EXPECT_NE(root()->tempCtrl(), temp);
  EXPECT_EQ(root()->tempCtrl()->sb820Config(), other);
}

TEST_F(AgentTest, SecondInitKeepsTheRootAndMountsAgain) {
  run();
  auto const first = root();
  auto const led = first->ledCtrl();
  // The root already has the empty name, so doInit keeps it, but the mounts are requested again: 4
  // + 4 = 8 records in two groups.
  run();
  EXPECT_EQ(root(), first);
  EXPECT_EQ(root()->ledCtrl(), led);
  auto const& mounts = manager->mountRecords();
  ASSERT_EQ(mounts.size(), 8U);
  EXPECT_EQ(std::vector<MountRecord>(mounts.begin() + 4, mounts.end()), expectedMounts(path));
  EXPECT_EQ(manager->closeRecords().size(), 2U);
}

// Without a chip configuration at the path nothing is created; the next
// completion looks again.
TEST_F(AgentTest, CompletionWithoutConfigurationCreatesNothingAndRetriesLater) {
  // One entry for each way the look-up can fail: nothing at the path, and an entity that the cast
  // rejects.
  Kiv::Ptr<Kiv::Entity> const notAConfig[] = {nullptr, Kiv::make<Kiv::Dir>("config")};
  for (auto const& entity : notAConfig) {
    SCOPED_TRACE(entity ? "wrong type" : "missing");
    startOn(3);
    manager->entityIs(path, entity);
    run();
    EXPECT_TRUE(
        traced("no Hardware::Sb820::Sb820Config at hardware/cell/3/sb820/config: no controllers created"));
    EXPECT_EQ(root()->ledCtrl(), nullptr);
    EXPECT_EQ(root()->fanCtrl(), nullptr);
    EXPECT_EQ(root()->tempCtrl(), nullptr);

    manager->entityIs(path, config);
    // Placing the configuration is not enough by itself; it takes another completion to look
    // again.
    agent->doMountsComplete(Velko::MountStatus::success, manager);
    EXPECT_NE(root()->ledCtrl(), nullptr);
    EXPECT_NE(root()->fanCtrl(), nullptr);
    EXPECT_NE(root()->tempCtrl(), nullptr);
  }
}

// A completion delivered without doInit makes the root, as doInit would.
TEST_F(AgentTest, CompletionWithoutRootMakesIt) {
  agent->doMountsComplete(Velko::MountStatus::success, manager);
  ASSERT_NE(root(), nullptr);
  EXPECT_EQ(root()->name(), Kiv::Name(""));
  EXPECT_EQ(root()->parent(), agent.ptr());
  // 514 is kImplAttr, set by newImpl, so a root made by the completion is linked just like one
  // from doInit.
  EXPECT_EQ(root()->parentAttrId(), 514U);
  EXPECT_NE(root()->ledCtrl(), nullptr);
  EXPECT_NE(root()->fanCtrl(), nullptr);
  EXPECT_NE(root()->tempCtrl(), nullptr);
  // Only doInit requests mounts, and it never ran here.
  EXPECT_TRUE(manager->mountRecords().empty());
}

TEST_F(AgentTest, ImplKeepsReplacesAndDetaches) {
  // The test keeps its own pointer, so the root survives its replacement and its cleared parent
  // can be checked.
  auto const a = agent->implIs("a");
  EXPECT_EQ(a->parent(), agent.ptr());
  EXPECT_EQ(a->parentAttrId(), 514U);
  EXPECT_EQ(agent->implIs("a"), a);

  auto const b = agent->implIs("b");
  EXPECT_NE(b, a);
  EXPECT_EQ(a->parent(), nullptr);
  EXPECT_EQ(b->parent(), agent.ptr());
  EXPECT_EQ(agent->impl(), b);

  EXPECT_EQ(agent->implDel(), b);
  EXPECT_EQ(b->parent(), nullptr);
  EXPECT_EQ(agent->impl(), nullptr);
  // A second removal finds nothing and returns null.
  EXPECT_EQ(agent->implDel(), nullptr);

  EXPECT_EQ(agent->attributeString(514), "impl");
  // Ids other than 514 are passed to the base class, which knows these two names.
  EXPECT_EQ(agent->attributeString(256), "cellId");
  EXPECT_EQ(agent->attributeString(1), "name");
}

TEST_F(AgentTest, InitWithoutEntityManagerFailsBeforeMounting) {
  // Only the agent loses the manager; the fixture still holds it, so its mount records can be read
  // after the exception.
  agent->entityManagerIs(nullptr);
  try {
    agent->doInit();
    ADD_FAILURE() << "no exception";
  } catch (Kiv::RangeException const& e) {
    EXPECT_STREQ(e.what(), "null ValidPtr");
  }
  EXPECT_TRUE(manager->mountRecords().empty());
}

TEST_F(AgentTest, DestructionDetachesTheRoot) {
  Sb820::agentFactory("unused");  // destroyed before doInit: nothing to detach
  run();
  // This extra reference lets the root outlive the agent. Without it the root would be destroyed
  // together with the agent, and neither check below could run.
  auto const kept = root();
  agent = nullptr;
  EXPECT_EQ(kept->parent(), nullptr);
  EXPECT_NE(kept->ledCtrl(), nullptr) << "the root removes its controllers when it goes";
}

TEST_F(AgentTest, CreatedByTypeName) {
  // Goes through the entity factory registered while the library loads. The directory is passed
  // because the call takes one; the factory ignores it.
  auto const made =
      Kiv::dynamicCast<Agent>(Kiv::newEntity("Sb820::Agent", "byName", Kiv::make<Kiv::Dir>("unused").ptr()));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->name(), Kiv::Name("byName"));
  // Creation alone makes no root; that waits for doInit, a completion or a call of implIs.
  EXPECT_EQ(made->impl(), nullptr);
  auto const* type = made->fwkType();
  ASSERT_EQ(type, Kiv::typeRegistry().type("Sb820::Agent"));
  EXPECT_EQ(type->nameSpace(), "Sb820");
  EXPECT_EQ(type->base(), "AgentBase::CAgent");
  // Must stop the test on null, because the next line reads through the pointer.
  ASSERT_NE(type->attribute("impl"), nullptr);
  EXPECT_EQ(type->attribute("impl")->id, 514U);
  EXPECT_NE(type->attribute("doInit"), nullptr);
  EXPECT_NE(type->attribute("doMountsComplete"), nullptr);
}

}  // namespace
