// Shared pieces of the fan tests: the platform's fixture with its register
// file as the chip behind the fan-controller sub-entity's ham, fans built with
// their environment records, and the register sequences the fan code is
// expected to produce.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/OperationalMode.h"
#include "common/test/AgentFixture.h"
#include "environment/CoolingFanConfig.h"
#include "environment/CoolingFanStatus.h"
#include "fan/FanCtrl.h"
#include "fan/FanHwConfig.h"
#include "fru/Ham.h"
#include "hal/Constants.h"
#include "hardware/Sb820Config.h"

namespace FanTest {

using Fru::Access;
using Hardware::FanController::FanConfigGroupId;
using Hardware::FanController::FanId;

struct Fan {
  Kiv::Ptr<Hardware::FanController::FanConfig> config;
  Kiv::Ptr<Environment::Cooling::FanConfig> request;
  Kiv::Ptr<Environment::Cooling::FanStatus> status;
};

inline U32 inputControlBase(U8 group) {
  return HalSb820::Constants::inputControlOffset(FanConfigGroupId(group));
}
inline U32 speedBase(U8 id) { return HalSb820::Constants::speedOffset(FanId(id)); }

// The six accesses of one fan's set-up.
inline std::vector<Access> setUpAccesses(U8 id, U8 group) {
  U32 const base = inputControlBase(group);
  return {{Access::aux, base, 0x3A},       {Access::write, base, 0x03},
          {Access::write, base + 1, 0x04}, {Access::write, base + 2, 0x01},
          {Access::write, base + 3, 0xFF}, {Access::write, speedBase(id) - 3, 0x01}};
}

// The accesses of one poll: tach high and low byte, then the duty.
inline std::vector<Access> pollAccesses(U8 id, U8 group, U8 high, U8 low, U8 duty) {
  return {{Access::read, speedBase(id) + 1, high},
          {Access::read, speedBase(id), low},
          {Access::write, inputControlBase(group) + 3, duty}};
}

inline std::vector<Access> joined(std::vector<std::vector<Access>> const& parts) {
  std::vector<Access> out;
  for (auto const& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class Fixture : public Sb820::Testing::AgentFixture {
 protected:
  void SetUp() override {
    AgentFixture::SetUp();
    controller->hamIs(Kiv::make<Fru::Ham>("ham", chip));
    config->fanControllerIs(controller);
  }
  void TearDown() override {
    fanCtrl = nullptr;
    AgentFixture::TearDown();
  }

  // A fan record with its request and status records, not yet configured.
  static Fan newFan(U8 id, U8 group, double speed = 50.0, U32 maxRpm = 10000, U8 pulses = 2) {
    Fan fan;
    fan.config = Kiv::make<Hardware::FanController::FanConfig>("fan" + std::to_string(id), FanId(id));
    fan.config->configGroupIdIs(FanConfigGroupId(group));
    fan.config->maxRpmIs(maxRpm);
    fan.config->tachPulsesPerRevolutionIs(pulses);
    fan.request = Kiv::make<Environment::Cooling::FanConfig>("request" + std::to_string(id));
    fan.request->speedIs(speed);
    fan.status = Kiv::make<Environment::Cooling::FanStatus>("status" + std::to_string(id));
    fan.config->envConfigIs(fan.request);
    fan.config->envStatusIs(fan.status);
    return fan;
  }
  Fan addFan(U8 id, U8 group, double speed = 50.0, U32 maxRpm = 10000, U8 pulses = 2) {
    Fan fan = newFan(id, group, speed, maxRpm, pulses);
    controller->fanConfigIs(fan.config);
    return fan;
  }

  void start() { fanCtrl = Sb820::FanCtrl::FanCtrlIs(nullptr, controller, config); }
  Kiv::Ptr<Sb820::FanCtrl::KivHwConfig> fan(U8 id) const { return fanCtrl->hwConfig(FanId(id)); }

  // Puts a tach count into fan id's two count registers.
  void tachIs(U8 id, U16 count) {
    chip->byteIs(speedBase(id) + 1, static_cast<U8>(count >> 8));
    chip->byteIs(speedBase(id), static_cast<U8>(count & 0xFF));
  }
  void opModeIs(U32 mode) { config->opModeIs(mode); }

  Kiv::Ptr<Hardware::Sb820::FanController> controller =
      Kiv::make<Hardware::Sb820::FanController>("fanController");
  Kiv::Ptr<Hardware::Sb820::Sb820Config> config = Kiv::make<Hardware::Sb820::Sb820Config>("config");
  Kiv::Ptr<Sb820::FanCtrl> fanCtrl;
};

}  // namespace FanTest
