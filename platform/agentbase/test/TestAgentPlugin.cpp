// A minimal plug-in for the runner's tests. Its types register while the
// library loads, as a real plug-in's do: "Test::Agent", an agent that mounts
// one path from doInit and, on completion, leaves a mark in the entity
// manager; and "Test::NotAnAgent", which the runner must refuse.
#include <cstdio>

#include "agentbase/CAgent.h"
#include "kiv/TypeRegistry.h"

namespace Test {

class Agent : public AgentBase::CAgent {
 public:
  explicit Agent(Kiv::Name name) : AgentBase::CAgent(std::move(name)) {}

  void doInit() override {
    char path[32];
    std::snprintf(path, sizeof path, "test/cell/%u", static_cast<unsigned>(cellId()));
    auto group = entityManager()->getMountGroup(this);
    group->doMount({path, "Kiv::Dir", "r"});
    group->doClose(false, "", 0.0);
  }

  void doMountsComplete(Velko::MountStatus, Kiv::Ptr<Velko::EntityManager> const& mountGroup) override {
    mountGroup->entityIs("test/complete", Kiv::make<Kiv::Dir>(name()));
  }
};

class NotAnAgent : public Kiv::Entity {
 public:
  explicit NotAnAgent(Kiv::Name name) : Entity(std::move(name)) {}
};

namespace {
struct Registration {
  Registration() {
    Kiv::typeRegistry().typeIs("Test::Agent")->entityFactoryIs([](Kiv::Name const& n, Kiv::Dir*) {
      return Kiv::Ptr<Kiv::Entity>(Kiv::make<Agent>(n));
    });
    Kiv::typeRegistry().typeIs("Test::NotAnAgent")->entityFactoryIs([](Kiv::Name const& n, Kiv::Dir*) {
      return Kiv::Ptr<Kiv::Entity>(Kiv::make<NotAnAgent>(n));
    });
  }
} const registration;
}  // namespace

}  // namespace Test
