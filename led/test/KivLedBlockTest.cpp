// An LED block's set-up and its pass from a light setting to pin writes,
// including the configurations it cannot apply.
#include <gtest/gtest.h>

#include "led/test/LedTestSupport.h"

namespace {

using namespace LedTest;

using KivLedBlockTest = PinFixture;

TEST_F(KivLedBlockTest, LightSettingMapsToPins) {
  struct Case {
    char const* what;
    U32 red, green;
    LightSetting setting;
    char const* kind;
    std::vector<std::pair<U32, int>> writes;
  };
  Case const cases[] = {
      {"red-only lit by green", kRed, kNoPin, lit(false, true), "red Led", {{kRed, kOn}}},
      {"red-only lit by red-green", kRed, kNoPin, lit(false, false, true), "red Led", {{kRed, kOn}}},
      {"red-only dark", kRed, kNoPin, lit(false, false), "red Led", {{kRed, kOff}}},
      {"green-only lit by red", kNoPin, kGreen, lit(true, false), "green Led", {{kGreen, kOn}}},
      {"green-only dark", kNoPin, kGreen, lit(false, false), "green Led", {{kGreen, kOff}}},
      {"red wins over green",
       kRed,
       kGreen,
       lit(true, true),
       "multichromatic  Led",
       {{kRed, kOn}, {kGreen, kOff}}},
      {"red wins over red-green",
       kRed,
       kGreen,
       lit(true, false, true),
       "multichromatic  Led",
       {{kRed, kOn}, {kGreen, kOff}}},
      {"red-green wins over green",
       kRed,
       kGreen,
       lit(false, true, true),
       "multichromatic  Led",
       {{kRed, kOn}, {kGreen, kOn}}},
      {"green", kRed, kGreen, lit(false, true), "multichromatic  Led", {{kRed, kOff}, {kGreen, kOn}}},
      {"two-colour dark",
       kRed,
       kGreen,
       lit(false, false),
       "multichromatic  Led",
       {{kRed, kOff}, {kGreen, kOff}}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    addBlock("a", c.red, c.green, c.setting);
    start();
    EXPECT_EQ(writes(), c.writes);
    EXPECT_TRUE(traced(c.kind));
    // A later change takes the same path from the current register contents.
    logsClear();
    lightIs("a", c.setting);
    EXPECT_EQ(writes(), c.writes);
  }
}

// Construction: each block sets itself up and writes its LED once; the
// controller itself runs no resume pass.
TEST_F(KivLedBlockTest, ConstructionTracesTheSetUpAndWritesOnce) {
  addBlock("a", kRed, kNoPin, lit(true, false));
  start();
  EXPECT_EQ(messages(),
            (std::vector<std::string>{"handling initialized: a", "handling initialized min time: inf",
                                      "Handling LedConfig for LedBlock: a", "handleLedConfig now is : 0",
                                      "handleLedConfig min time: inf", "red Led"}));
  std::vector<std::string> functions;
  for (auto const& r : sink->records) {
    EXPECT_EQ(r.level, 7) << r.message;
    functions.push_back(r.function);
  }
  EXPECT_EQ(functions, (std::vector<std::string>{"handleInitialized", "handleInitialized", "handleLedConfig",
                                                 "handleLedConfig", "handleLedConfig", "handleLedConfig"}));
  EXPECT_EQ(writes(), (std::vector<std::pair<U32, int>>{{kRed, kOn}}));
  EXPECT_FALSE(clockOf("a")->isArmed());
}

// A first write that throws while a block is set up is reported; the block
// is still made and a later setting reaches its pin.
TEST_F(KivLedBlockTest, ThrowingSetUpWriteLeavesTheBlockLive) {
  addBlock("a", kRed, kNoPin, lit(true, false));
  chip->faultIs(Fru::Access::write, kRed, Fru::RegisterFile::Fault::throws);
  start();
  ASSERT_TRUE(ctrl->ledBlock("a"));
  EXPECT_EQ(Kiv::activityManager()->callbackErrors(), 1U);
  EXPECT_TRUE(traced("setting up LedBlock: a failed: register write at 0x30 failed: injected fault"));
  chip->faultIs(Fru::Access::write, kRed, Fru::RegisterFile::Fault::none);
  logsClear();
  lightIs("a", lit(false, false));
  EXPECT_EQ(writes().size(), 1U);
}

// The choices for incomplete configurations: skip the pass with a trace and
// write nothing, also over a flash period (a block without elements keeps
// its timer running; the others never start it, or stop it at its next
// expiry).
TEST_F(KivLedBlockTest, IncompleteConfigurationsSkipThePass) {
  enum Gap { noHam, noLedConfig, noElement, noChipConfig };
  struct Case {
    Gap gap;
    char const* trace;
  };
  for (auto const& c : {Case{noHam, "no ham for LedBlock: a, pass skipped"},
                        Case{noLedConfig, "no LedConfig for LedBlock: a, pass skipped"},
                        Case{noElement, "no Led element in LedBlock: a, nothing to drive"},
                        Case{noChipConfig, "no chip configuration for LedBlock: a, pass skipped"}}) {
    SCOPED_TRACE(c.trace);
    fresh();
    auto block = newBlock("a", kRed, kNoPin, lit(true, false, false, 2.0));
    if (c.gap == noHam) config->hamIs(nullptr);
    if (c.gap == noLedConfig) block->ledConfigIs(nullptr);
    if (c.gap == noElement) block->redOffsetIs(kNoPin);
    config->ledBlockIs(block);
    start();
    if (c.gap == noChipConfig) {
      logsClear();
      ctrl->notifierIs(nullptr);
      EXPECT_EQ(ctrl->ledBlock().size(), 1U);
      block->ledConfig()->lightSettingIs(lit(false, false, false, 2.0));
    }
    EXPECT_TRUE(traced(c.trace));
    EXPECT_TRUE(writes().empty());
    runUntil(10.0);
    EXPECT_TRUE(writes().empty());
    EXPECT_LE(sink->expiries, 20);
  }
}

}  // namespace
