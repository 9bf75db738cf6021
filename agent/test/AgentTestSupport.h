// Shared pieces of the agent tests: a fixture with a fresh virtual-time
// activity manager, an in-memory trace sink for the agent's facility and a
// recording register file as the chip; chip configurations built on it; and
// an observer of the implementation root that logs every callback.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent/Sb820Agent.h"
#include "fru/Ham.h"
#include "fru/RegisterFile.h"
#include "hardware/Sb820Config.h"
#include "kiv/ActivityManager.h"
#include "kiv/Trace.h"

namespace AgentTest {

using Hardware::Sb820::Sb820Config;

class Fixture : public testing::Test {
 protected:
  void SetUp() override {
    Kiv::activityManagerIs(Kiv::make<Kiv::ActivityManager>());
    Kiv::traceSinkIs(sink);
    Kiv::traceLevelsIs("Sb820Agent/0-9");
  }
  void TearDown() override {
    Kiv::traceLevelsIs("");
    Kiv::traceSinkIs(nullptr);
  }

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

  std::vector<std::string> messages() const { return sink->messages(); }
  bool traced(std::string const& message) const {
    for (auto const& m : messages())
      if (m == message) return true;
    return false;
  }

  Kiv::Ptr<Kiv::MemoryTraceSink> sink = Kiv::make<Kiv::MemoryTraceSink>();
  Kiv::Ptr<Fru::RegisterFile> chip = Kiv::make<Fru::RegisterFile>();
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
