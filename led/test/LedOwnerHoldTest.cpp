// A block's pass outlives its controller: an observer of the chip's accesses
// drops the last reference to the LED controller in the middle of a pass
// (a light-setting change, a flash expiry). The pass ends on the block it
// started on, which goes away after it; nothing fires again.
#include <gtest/gtest.h>

#include "led/test/LedTestSupport.h"

namespace {

using namespace LedTest;

constexpr U32 kRed = 0x61;
constexpr U32 kGreen = 0x62;

class LedOwnerHoldTest : public Fixture {
 protected:
  // The first write from now on drops the test's controller, its only holder.
  void dropOnNextWrite() {
    chip->observerIs([this](Fru::Access const& access) {
      if (access.kind == Fru::Access::write && ctrl) ctrl = nullptr;
    });
  }
};

TEST_F(LedOwnerHoldTest, APassThatDropsItsControllerEndsOnALiveBlock) {
  struct Case {
    char const* name;
    bool flashing;             // dropped from a flash expiry, else from a setting change
    char const* lastTraceEnd;  // the pass's last trace ends so
  } const cases[] = {
      {"setting change", false, " to green @ offset 98"},
      {"flash expiry", true, "Led a setting future time"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    addBlock("a", kRed, kGreen, lit(true, false, false, c.flashing ? 2.0 : 0.0));
    start();
    logsClear();
    dropOnNextWrite();
    if (c.flashing) {
      runUntil(1.0);
    } else {
      lightIs("a", lit(false, true));
    }
    EXPECT_EQ(ctrl, nullptr);
    ASSERT_FALSE(messages().empty());
    EXPECT_TRUE(messages().back().ends_with(c.lastTraceEnd)) << messages().back();
    int const expiries = sink->expiries;
    runUntil(10.0);
    EXPECT_EQ(sink->expiries, expiries);  // the block and its timer are gone
  }
}

}  // namespace
