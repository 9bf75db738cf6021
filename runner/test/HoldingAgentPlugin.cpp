// A stand-in agent plug-in for the runner's watchdog test: it registers as
// "Sb820::Agent", mounts one path, and once the mounts are complete holds
// the activity loop (a clock expiry that sleeps) at the time and for the
// length SB820_TEST_HOLD gives ("AT:FOR", seconds), as a callback that hangs
// would. Everything else of the runner (its threads, its server) goes on.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "agentbase/CAgent.h"
#include "kiv/ActivityManager.h"
#include "kiv/TypeRegistry.h"

namespace Test {

class Hold : public Kiv::Clock::NotifieeConst {
 public:
  explicit Hold(double seconds) : seconds_(seconds) {}
  void onTime() override { std::this_thread::sleep_for(std::chrono::duration<double>(seconds_)); }

 private:
  double seconds_;
};

class HoldingAgent : public AgentBase::CAgent {
 public:
  explicit HoldingAgent(Kiv::Name name) : AgentBase::CAgent(std::move(name)) {}
  ~HoldingAgent() override {
    if (hold_) hold_->notifierIs(nullptr);
  }

  void doInit() override {
    auto group = entityManager()->getMountGroup(this);
    group->doMount({"hardware/cell/0/sb820/config", "Hardware::Sb820::Sb820Config", "r"});
    group->doClose(false, "", 0.0);
  }

  void doMountsComplete(Velko::MountStatus, Kiv::Ptr<Velko::EntityManager> const&) override {
    double at = 0;
    double length = 0;
    char const* const spec = std::getenv("SB820_TEST_HOLD");
    if (!spec || std::sscanf(spec, "%lf:%lf", &at, &length) != 2) return;
    hold_ = Kiv::make<Hold>(length);
    hold_->hasNotificationActiveIs(true);
    hold_->notifierIs(Kiv::activityManager()->clock());
    hold_->armIn(at);
  }

 private:
  Kiv::Ptr<Hold> hold_;
};

namespace {
struct Registration {
  Registration() {
    Kiv::typeRegistry().typeIs("Sb820::Agent")->entityFactoryIs([](Kiv::Name const& n, Kiv::Dir*) {
      return Kiv::Ptr<Kiv::Entity>(Kiv::make<HoldingAgent>(n));
    });
  }
} const registration;
}  // namespace

}  // namespace Test
