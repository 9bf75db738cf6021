// Shared pieces of the agent tests: the agent's fixture (fresh loop, trace
// sink for the agent's facility, register file as the chip) with chip
// configurations built on it, and an observer of the implementation root that
// logs every callback.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent/Sb820Agent.h"
#include "common/test/AgentFixture.h"
#include "fru/Ham.h"
#include "hardware/Sb820Config.h"

namespace AgentTest {

using Hardware::Sb820::Sb820Config;

class Fixture : public Sb820::Testing::AgentFixture {
 protected:
  // A chip configuration on this fixture's chip, with its fan-controller
  // sub-entity and no fans, sensors or LED blocks.
  Kiv::Ptr<Sb820Config> newConfig(Kiv::Name name) const {
    auto config = Kiv::make<Sb820Config>(std::move(name));
    config->hamIs(Kiv::make<Fru::Ham>("ham", chip));
    auto fans = Kiv::make<Hardware::Sb820::FanController>("fanController");
    fans->hamIs(config->ham());
    config->fanControllerIs(fans);
    return config;
  }
};

// Logs "<tag>:<callback>" for each callback of the root into a shared log;
// throws from the callbacks named in throwing.
class Observer : public Sb820::Sb820Agent::NotifieeConst {
 public:
  Observer(std::string tag, std::vector<std::string>* log) : tag_(std::move(tag)), log_(log) {}

  // Bound, registered and switched on (reactors start switched off).
  void attach(Kiv::Ptr<Sb820::Sb820Agent> const& root) {
    notifierIs(root);
    isRegisteredNotifieeIs(true);
    hasNotificationActiveIs(true);
  }
  void detach() { notifierIs(nullptr); }

  void onLedCtrl() override { call("ledCtrl"); }
  void onFanCtrl() override { call("fanCtrl"); }
  void onTempCtrl() override { call("tempCtrl"); }
  void onZeroReferences() override { call("zeroReferences"); }
  void onNotificationException(Kiv::AttributeId id) override {
    log_->push_back(tag_ + ":exception " + std::to_string(id));
  }

  std::vector<std::string> throwing;
  std::function<void()> during;  // runs inside every callback, after logging

 private:
  void call(std::string const& what) {
    log_->push_back(tag_ + ":" + what);
    if (during) during();
    for (auto const& t : throwing)
      if (t == what) throw std::runtime_error(tag_ + " refuses " + what);
  }

  std::string tag_;
  std::vector<std::string>* log_;
};

}  // namespace AgentTest
