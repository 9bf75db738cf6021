// The rule from a block's wiring and its colour flags to the elements lit,
// and the flash timer's dark step.
#include "led/LedLevels.h"

#include <gtest/gtest.h>

namespace {

using Sb820::LedLevels;
using Wiring = LedLevels::Wiring;

constexpr U32 kNoPin = LedLevels::kNoPin;

// An offset of 0 is a real pin: only kNoPin marks an element as absent, so the last row, 0 and 0,
// is a two-colour block.
TEST(LedLevelsTest, WiringFromTheElementOffsets) {
  struct Case {
    U32 red, green;
    Wiring wiring;
  };
  for (auto const& c : {Case{0x30, 0x31, Wiring::redGreen}, Case{0x30, kNoPin, Wiring::redOnly},
                        Case{kNoPin, 0x31, Wiring::greenOnly}, Case{kNoPin, kNoPin, Wiring::none},
                        Case{0, 0, Wiring::redGreen}}) {
    SCOPED_TRACE(testing::Message() << c.red << " " << c.green);
    EXPECT_EQ(LedLevels::wiringOf(c.red, c.green), c.wiring);
  }
}

// A result holds one optional per element, red first: true lights it, false drives it off, and
// nullopt says the block has no such element. A dark red-only block is thus {false, none}, not
// {none, none}.
TEST(LedLevelsTest, SteadyColourPerWiringAndFlags) {
  constexpr std::nullopt_t none = std::nullopt;
  struct Case {
    Wiring wiring{};
    bool red = false, green = false, redGreen = false;
    LedLevels expected;
  };
  Case const cases[] = {
      // A single-colour element lights for any flag.
      {Wiring::redOnly, false, false, false, {false, none}},
      {Wiring::redOnly, false, true, false, {true, none}},
      {Wiring::redOnly, false, false, true, {true, none}},
      {Wiring::greenOnly, true, false, false, {none, true}},
      {Wiring::greenOnly, false, false, false, {none, false}},
      // Two colours: the first flag in the order red, red and green, green.
      {Wiring::redGreen, true, true, true, {true, false}},
      {Wiring::redGreen, true, false, false, {true, false}},
      {Wiring::redGreen, false, true, true, {true, true}},
      {Wiring::redGreen, false, true, false, {false, true}},
      {Wiring::redGreen, false, false, false, {false, false}},
      // Nothing to drive, whatever the flags.
      {Wiring::none, true, true, true, {none, none}},
  };
  for (auto const& c : cases) {
    // Several rows share a wiring, so the flags are traced too; otherwise a failure would not tell
    // which row it came from.
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.wiring) << " red " << c.red << " green " << c.green
                                    << " redGreen " << c.redGreen);
    // The flags are set by name, as three bools in a row could be swapped without the compiler
    // noticing.
    EXPECT_EQ(LedLevels::steady(c.wiring, {.red = c.red, .green = c.green, .redGreen = c.redGreen}),
              c.expected);
  }
}

// For the three wirings that have an element, dark gives what steady gives with no flag set. An
// absent element stays nullopt rather than false, so off is not asked of a pin that is not there.
TEST(LedLevelsTest, DarkDrivesEveryElementTheBlockHasOff) {
  constexpr std::nullopt_t none = std::nullopt;
  struct Case {
    Wiring wiring{};
    LedLevels expected;
  };
  for (auto const& c : {Case{Wiring::redGreen, {false, false}}, Case{Wiring::redOnly, {false, none}},
                        Case{Wiring::greenOnly, {none, false}}, Case{Wiring::none, {none, none}}}) {
    SCOPED_TRACE(static_cast<int>(c.wiring));
    EXPECT_EQ(LedLevels::dark(c.wiring), c.expected);
  }
}

}  // namespace
