// The LED controller: the block collection, the operational mode,
// re-binding, teardown and reflection.
#include <gtest/gtest.h>

#include <algorithm>

#include "kiv/Exception.h"
#include "kiv/TypeRegistry.h"
#include "led/test/LedTestSupport.h"

namespace {

using namespace LedTest;

using LedCtrlTest = PinFixture;

// Settings changed in diagnostics stay in the configuration and reach the pins only on the return
// to mode 0. Block a has one pin and b has two, so a full re-apply is three writes.
TEST_F(LedCtrlTest, DiagnosticsFreezeTheLedsAndNormalModeReappliesEveryBlock) {
  addBlock("a", kRed, kNoPin, lit(true, false));
  addBlock("b", kRed + 8, kGreen + 8, lit(false, true));
  start();
  config->opModeIs(1);
  logsClear();
  lightIs("a", lit(false, false));
  lightIs("b", lit(true, false));
  config->opModeIs(1);
  EXPECT_TRUE(writes().empty());
  EXPECT_TRUE(messages().empty());

  config->opModeIs(0);
  ASSERT_FALSE(sink->records.empty());
  EXPECT_EQ(sink->records.front().message, "Resuming Normal Mode - LedCtrl resuming handleLedConfig");
  EXPECT_EQ(sink->records.front().level, 8);
  EXPECT_EQ(sink->records.front().function, "handleOpMode");
  auto w = writes();
  // Sorting takes the order of the blocks out of the check. The values are the settings made while
  // frozen: a went dark, so its pin gets kOff; b went red, so its red byte is 0x00 (lit, active
  // low) and its green byte 0x40 (dark).
  std::sort(w.begin(), w.end());
  EXPECT_EQ(w, (std::vector<std::pair<U32, int>>{{kRed, kOff}, {kRed + 8, 0x00}, {kGreen + 8, 0x40}}));

  // Normal mode sent again re-applies again.
  logsClear();
  config->opModeIs(0);
  EXPECT_EQ(writes().size(), 3U);
}

// A resume serves every block: blocks whose pins throw are each reported as a
// callback error, and the blocks between them are still written.
TEST_F(LedCtrlTest, ResumeServesEveryBlockAndReportsEachFailure) {
  addBlock("a", kRed, kNoPin, lit(true, false));
  addBlock("b", kRed + 8, kNoPin, lit(true, false));
  addBlock("c", kRed + 16, kNoPin, lit(true, false));
  start();
  // The faults are set after start(), so that the first writes succeed and only the resume meets
  // them. A pin write reads its register first, so a throwing read leaves no write for a and c.
  chip->faultIs(Fru::Access::read, kRed, Fru::RegisterFile::Fault::throws);
  chip->faultIs(Fru::Access::read, kRed + 16, Fru::RegisterFile::Fault::throws);
  auto const guarded = Kiv::Expect::failures();
  logsClear();
  config->opModeIs(0);
  EXPECT_EQ(Kiv::Expect::failures(), guarded);
  EXPECT_EQ(Kiv::activityManager()->callbackErrors(), 2U);
  EXPECT_TRUE(traced("resuming LedBlock: a failed: register read at 0x30 failed: injected fault"));
  EXPECT_TRUE(traced("resuming LedBlock: c failed: register read at 0x40 failed: injected fault"));
  EXPECT_EQ(writes(), (std::vector<std::pair<U32, int>>{{kRed + 8, 0x00}}));
}

TEST_F(LedCtrlTest, NullLedBlockIsRefusedWithItsText) {
  addBlock("a", kRed, kNoPin);
  start();
  // The text is part of what is tested, so the exception is caught by hand; FAIL() covers a call
  // that returns normally.
  try {
    ctrl->ledBlockIs(nullptr);
    FAIL() << "no exception";
  } catch (Kiv::RangeException const& e) {
    EXPECT_STREQ(e.what(), "null _ledBlock parameter to mutator for Sb820::LedCtrl::ledBlock not allowed\"");
  }
  EXPECT_EQ(ctrl->ledBlock().size(), 1U);
}

TEST_F(LedCtrlTest, BlocksFollowTheCollection) {
  auto a = addBlock("a", kRed, kNoPin, lit(true, false));
  start();
  // Held for the whole test: it shows that a replacement keeps the same reactor, and lets its
  // state be read after the removal.
  auto const blockA = ctrl->ledBlock("a");

  // Added: built and written at once.
  logsClear();
  addBlock("b", kNoPin, kGreen, lit(false, true));
  ASSERT_TRUE(ctrl->ledBlock("b"));
  EXPECT_EQ(writes(), (std::vector<std::pair<U32, int>>{{kGreen, kOn}}));

  // Replaced by another record of the same name: re-bound, nothing redone,
  // and the old LED configuration is still the one observed.
  logsClear();
  auto a2 = newBlock("a", kRed, kNoPin, lit(false, false));
  config->ledBlockIs(a2);
  EXPECT_EQ(ctrl->ledBlock("a"), blockA);
  EXPECT_EQ(blockA->notifier(), a2);
  EXPECT_TRUE(writes().empty());
  a2->ledConfig()->lightSettingIs(lit(false, false));
  EXPECT_TRUE(writes().empty());
  // The old configuration triggers the write, but the value comes from a2, which is dark: kOff is
  // written although the setting passed here is red. That setting equals the one a already had, so
  // setting an unchanged value still notifies.
  a->ledConfig()->lightSettingIs(lit(true, false));
  EXPECT_EQ(writes(), (std::vector<std::pair<U32, int>>{{kRed, kOff}}));  // reads the new record's setting

  // Removed: the reactor goes, the LED keeps its state, nothing reaches it.
  logsClear();
  config->ledBlockDel("a");
  EXPECT_FALSE(ctrl->ledBlock("a"));
  EXPECT_TRUE(blockA->kivZombieReactors());
  EXPECT_EQ(blockA->ledCtrl(), nullptr);
  // Both LED configurations are tried, since the reactor observed one and read its setting through
  // the other.
  a2->ledConfig()->lightSettingIs(lit(true, false));
  a->ledConfig()->lightSettingIs(lit(true, false));
  EXPECT_TRUE(writes().empty());

  // A bulk replacement synchronises: b stays, c comes.
  Sb820Config::LedBlockMap members{{"b", config->ledBlock("b")}, {"c", newBlock("c", kRed, kNoPin)}};
  config->ledBlockAllIs(members);
  EXPECT_EQ(ctrl->ledBlock().size(), 2U);
  EXPECT_TRUE(ctrl->ledBlock("c"));

  // Deleting on the controller hands back the configuration record, not the reactor, and null for
  // an unknown name.
  EXPECT_EQ(ctrl->ledBlockDel("nope"), nullptr);
  EXPECT_EQ(ctrl->ledBlockDel("c"), members["c"]);
  logsClear();
  ctrl->ledBlockDelAll();
  EXPECT_TRUE(ctrl->ledBlock().empty());
  EXPECT_TRUE(writes().empty());
}

TEST_F(LedCtrlTest, RebindingReappliesExistingBlocksThenSynchronises) {
  addBlock("a", kRed, kNoPin, lit(true, false));
  addBlock("b", kNoPin, kGreen, lit(false, true));
  start();
  auto const blockA = ctrl->ledBlock("a");

  logsClear();
  // Binding to the configuration already bound does nothing, without even a resume trace.
  ctrl->notifierIs(config);
  EXPECT_TRUE(messages().empty());
  EXPECT_TRUE(writes().empty());

  auto other = Kiv::make<Sb820Config>("other");
  other->hamIs(config->ham());
  // The record of a carries over, b is left out and c is new, so one re-binding covers a block
  // kept, dropped and added.
  other->ledBlockIs(config->ledBlock("a"));
  other->ledBlockIs(newBlock("c", kRed + 2, kNoPin, lit(true, false)));
  // The re-apply comes before the synchronisation, so b is written once more with its old setting
  // and only then dropped.
  ctrl->notifierIs(other);
  EXPECT_EQ(ctrl->name(), Kiv::Name("other"));
  EXPECT_EQ(messages().front(), "Resuming Normal Mode - LedCtrl resuming handleLedConfig");
  auto w = writes();
  // An ASSERT, since the sort below needs at least two elements. Only those two are sorted, so c
  // must really come last.
  ASSERT_EQ(w.size(), 3U);
  // a and b re-applied first (in map order), then c built.
  std::sort(w.begin(), w.begin() + 2);
  EXPECT_EQ(w, (std::vector<std::pair<U32, int>>{{kRed, kOn}, {kGreen, kOn}, {kRed + 2, 0x00}}));
  EXPECT_EQ(ctrl->ledBlock("a"), blockA);
  EXPECT_FALSE(ctrl->ledBlock("b"));
  EXPECT_TRUE(ctrl->ledBlock("c"));

  // Only the new configuration is followed now.
  logsClear();
  config->ledBlockIs(newBlock("d", kRed + 3, kNoPin));
  EXPECT_FALSE(ctrl->ledBlock("d"));
  other->opModeIs(0);
  EXPECT_EQ(writes().size(), 2U);
}

TEST_F(LedCtrlTest, TeardownWritesNothingAndStopsTheTimers) {
  addBlock("a", kRed, kGreen, lit(true, false, false, 1.0));
  start();
  auto block = ctrl->ledBlock("a");
  EXPECT_TRUE(block->clock()->isArmed());
  logsClear();
  ctrl = nullptr;
  EXPECT_TRUE(block->kivZombieReactors());
  EXPECT_EQ(block->ledCtrl(), nullptr);
  block = nullptr;
  EXPECT_EQ(Kiv::activityManager()->clock()->armedCount(), 0U);
  // At a period of 1.0 the flash would expire every 0.5 s, so a timer left behind would show well
  // before 10.0.
  runUntil(10.0);
  EXPECT_TRUE(writes().empty());
  EXPECT_TRUE(messages().empty());
}

TEST_F(LedCtrlTest, Reflection) {
  Sb820::LedCtrl::kivInit();
  auto const* type = Sb820::LedCtrl::_fwkType();
  EXPECT_EQ(type->name(), "Sb820::LedCtrl");
  std::vector<std::string> names;
  for (auto const& a : type->attributes()) names.push_back(a.name);
  // The list is compared in order, so adding, renaming or moving an attribute fails here.
  EXPECT_EQ(names, (std::vector<std::string>{"kivFwkActivity", "sb820ConfigInput", "name", "sb820Config",
                                             "handleOpMode", "ledBlock", "hasNotificationActiveIs",
                                             "kivDoZombieReactors"}));
  EXPECT_EQ(type->attribute(266)->name, "ledBlock");
  EXPECT_TRUE(type->attribute(266)->collection);
  EXPECT_TRUE(type->attribute("sb820ConfigInput")->settable);

  addBlock("a", kRed, kNoPin);
  start();
  EXPECT_EQ(ctrl->fwkType(), type);
  EXPECT_EQ(Kiv::attributeRead(*ctrl, "name"), "config");
  EXPECT_EQ(Kiv::attributeRead(*ctrl, "kivFwkActivity"), "null");
  // A collection attribute is read by key: a present block reads as its name, an absent one as the
  // text null, without an exception.
  EXPECT_EQ(Kiv::attributeRead(*ctrl, 266, "a"), "a");
  EXPECT_EQ(Kiv::attributeRead(*ctrl, 266, "b"), "null");
}

}  // namespace
