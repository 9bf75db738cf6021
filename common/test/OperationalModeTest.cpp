// The operational mode's numbers, text forms and parsers, with their errors.
#include <gtest/gtest.h>

#include <sstream>

#include "common/OperationalMode.h"

namespace {

using Sb820::OperationalMode;

TEST(OperationalModeTest, TextForms) {
  struct Case {
    U32 number;
    char const* name;
    char const* strep;
  } const cases[] = {
      {0, "normalMode", "'normalMode'"},
      {1, "diagsMode", "'diagsMode'"},
      {7, "OperationalMode(7)", "'OperationalMode(7)'"},
  };
  for (auto const& c : cases) {
    // The enum's fixed underlying type U32 makes this cast well defined even for 7, which has no
    // enumerator and so reaches the fallback text.
    auto const mode = static_cast<OperationalMode>(c.number);
    EXPECT_EQ(Sb820::stringValue(mode), c.name);
    EXPECT_EQ(Sb820::valueToStrep(mode), c.strep);
    std::ostringstream os;
    os << mode;
    EXPECT_EQ(os.str(), c.name);
  }
  // Value-initialization yields 0, so this pins normalMode to that number.
  EXPECT_EQ(OperationalMode{}, Sb820::normalMode);
}

TEST(OperationalModeTest, InstancesAndTheirErrors) {
  EXPECT_EQ(Sb820::OperationalModeInstance(0U), Sb820::normalMode);
  EXPECT_EQ(Sb820::OperationalModeInstance(1U), Sb820::diagsMode);
  EXPECT_EQ(Sb820::OperationalModeInstance(Kiv::String8("normalMode")), Sb820::normalMode);
  EXPECT_EQ(Sb820::OperationalModeInstance(Kiv::String8("diagsMode")), Sb820::diagsMode);
  auto expectRefused = [](auto&& f) {
    try {
      f();
      // Records the failure without throwing, so the remaining inputs are still tried.
      ADD_FAILURE() << "accepted";
    } catch (Kiv::RangeException const& e) {
      EXPECT_STREQ(e.what(), "OperationalMode");
    }
  };
  // 2 is the first number past the enumerators; 0xFFFFFFFF would pass for -1 in a signed
  // comparison.
  for (unsigned n : {2U, 0xFFFFFFFFU}) expectRefused([&] { Sb820::OperationalModeInstance(n); });
  // Near misses: wrong case, trailing blank, empty text and a bare prefix.
  for (char const* text : {"DiagsMode", "diagsMode ", "", "diags"}) {
    SCOPED_TRACE(text);
    expectRefused([&] { Sb820::OperationalModeInstance(Kiv::String8(text)); });
  }
}

TEST(OperationalModeTest, SequenceReadsOneToken) {
  Kiv::String8 const text = "  diagsMode, normalMode";
  auto pos = text.cbegin();
  OperationalMode mode = Sb820::normalMode;
  Sb820::sequenceToValue(pos, text.cend(), &mode);
  EXPECT_EQ(mode, Sb820::diagsMode);
  // Two blanks plus the nine letters of diagsMode: pos stops on the comma, which stays unread.
  EXPECT_EQ(pos - text.cbegin(), 11);
}

TEST(OperationalModeTest, WholeTextParser) {
  struct Case {
    char const* text;
    OperationalMode parsed;  // when error is null
    // The column counts the characters consumed before the junk, so "diagsMode x" gives 9 and
    // "normalMode," gives 10.
    char const* error;
  } const cases[] = {
      {"diagsMode", Sb820::diagsMode, nullptr},
      {"  normalMode", Sb820::normalMode, nullptr},
      {"'diagsMode'", Sb820::diagsMode, nullptr},
      {"diagsMode x", {}, "junk at column 9 deserializing diagsMode x"},
      {"normalMode,", {}, "junk at column 10 deserializing normalMode,"},
      {"Diagsmode", {}, "OperationalMode"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    // 5 is neither mode, so a parse that succeeds has to replace it and a stray write on failure
    // shows.
    auto mode = static_cast<OperationalMode>(5);
    if (!c.error) {
      Kiv::strepToValue(Kiv::String8(c.text), &mode);
      EXPECT_EQ(mode, c.parsed);
      continue;
    }
    try {
      Kiv::strepToValue(Kiv::String8(c.text), &mode);
      ADD_FAILURE() << "accepted";
    } catch (Kiv::RangeException const& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
    // This covers the junk cases too, where the first token is a valid mode: the value may be
    // written only once the whole text is accepted.
    EXPECT_EQ(static_cast<U32>(mode), 5U) << "value written on failure";
  }
}

}  // namespace
