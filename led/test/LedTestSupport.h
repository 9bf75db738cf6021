// The LED tests' fixture: the platform's fixture with a trace sink that stops
// a runaway timer, and a chip configuration whose LED blocks the tests add.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/test/AgentFixture.h"
#include "fru/Ham.h"
#include "fru/RegisterFile.h"
#include "hardware/Sb820Config.h"
#include "kiv/ActivityManager.h"
#include "kiv/Trace.h"
#include "led/KivLedBlock.h"
#include "led/LedCtrl.h"
#include "led/LedPin.h"

namespace LedTest {

using Hardware::Led::LightSetting;
using Hardware::Sb820::LedBlock;
using Hardware::Sb820::Sb820Config;
constexpr U32 kNoPin = Hardware::Sb820::LedBlock::kNoPin;

inline LightSetting lit(bool red, bool green, bool redGreen = false, double flashPeriod = 0.0) {
  LightSetting s;
  s.redLit = red;
  s.greenLit = green;
  s.redGreenLit = redGreen;
  s.flashPeriod = flashPeriod;
  return s;
}

// Stops the loop once it has seen more expiries than allowed, so that a
// timer that re-arms at its own instant fails the test instead of hanging it.
class ExpiryCountingSink : public Kiv::MemoryTraceSink {
 public:
  void write(Kiv::TraceRecord const& record) override {
    MemoryTraceSink::write(record);
    if (record.function == "handleClockTimeout" && record.message.ends_with(" in handleTime") &&
        ++expiries > limit) {
      Kiv::activityManager()->stopIs();
    }
  }
  int expiries = 0;
  int limit = 100000;
};

class Fixture : public Sb820::Testing::AgentFixtureOf<ExpiryCountingSink> {
 protected:
  void SetUp() override {
    AgentFixtureOf::SetUp();
    reset();
  }
  // A new loop, chip and configuration, for table tests that need a fresh
  // start per row.
  void reset() {
    ctrl = nullptr;
    Kiv::activityManagerIs(Kiv::make<Kiv::ActivityManager>());
    chip = Kiv::make<Fru::RegisterFile>();
    config = Kiv::make<Sb820Config>("config");
    config->hamIs(Kiv::make<Fru::Ham>("ham", chip));
    sink->records.clear();
    sink->expiries = 0;
  }
  void TearDown() override {
    ctrl = nullptr;
    AgentFixtureOf::TearDown();
  }

  // Adds an LED block with its own LED configuration to the chip configuration.
  Kiv::Ptr<LedBlock> addBlock(Kiv::Name const& name, U32 red, U32 green, LightSetting const& setting = {}) {
    auto block = newBlock(name, red, green, setting);
    config->ledBlockIs(block);
    return block;
  }
  static Kiv::Ptr<LedBlock> newBlock(Kiv::Name const& name, U32 red, U32 green,
                                     LightSetting const& setting = {}) {
    auto block = Kiv::make<LedBlock>(name);
    block->redOffsetIs(red);
    block->greenOffsetIs(green);
    auto ledConfig = Kiv::make<Hardware::Led::LedConfig>(name.string() + "Config");
    ledConfig->lightSettingIs(setting);
    block->ledConfigIs(ledConfig);
    return block;
  }
  void lightIs(Kiv::Name const& name, LightSetting const& setting) {
    config->ledBlock(name)->ledConfig()->lightSettingIs(setting);
  }
  void start() { ctrl = Sb820::LedCtrl::LedCtrlIs(nullptr, config); }
  Kiv::Ptr<Sb820::LedCtrl::KivLedBlock::KivClock> clockOf(Kiv::Name const& name) const {
    return ctrl->ledBlock(name)->clock();
  }
  // An element is lit when its pin drives low.
  bool isLit(U32 offset) const { return (chip->byte(offset) & Sb820::LedPin::kPinLevelBit) == 0; }

  // The register writes made so far, as (offset, value).
  std::vector<std::pair<U32, int>> writes() const {
    std::vector<std::pair<U32, int>> out;
    for (auto const& a : chip->accesses())
      if (a.kind == Fru::Access::write) out.emplace_back(a.offset, a.value);
    return out;
  }
  double now() const { return Kiv::now(); }

  Kiv::Ptr<Sb820Config> config = Kiv::make<Sb820Config>("config");
  Kiv::Ptr<Sb820::LedCtrl> ctrl;
};

}  // namespace LedTest
