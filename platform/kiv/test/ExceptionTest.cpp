// The assertion facility and the formatted range error.
#include <gtest/gtest.h>

#include "kiv/Exception.h"

namespace {

TEST(Assertion, NamedFailureCarriesTextFunctionAndModule) {
  bool const initialized = true;
  try {
    // The condition is false because initialized is true, so this must throw; the text is passed
    // separately and need not match the condition's spelling.
    KIV_ASSERT_NAMED(!initialized, "!initialized()", "void Sb820::FanCtrl::handleInitialized()",
                     "Sb820Agent");
    FAIL() << "no assertion failure";
  } catch (Kiv::AssertionFailure const& f) {
    EXPECT_EQ(f.text(), "!initialized()");
    EXPECT_EQ(f.function(), "void Sb820::FanCtrl::handleInitialized()");
    EXPECT_EQ(f.module(), "Sb820Agent");
    EXPECT_STREQ(
        f.what(),
        "assertion \"!initialized()\" failed in void Sb820::FanCtrl::handleInitialized() (Sb820Agent)");
  }
  // The same text with a condition that holds: nothing is thrown.
  EXPECT_NO_THROW(KIV_ASSERT_NAMED(initialized, "!initialized()", "f", "Sb820Agent"));

  int const idVal = 6;
  try {
    // With 6 the second half fails; the expected text is the condition as spelled here, so change
    // both together.
    KIV_ASSERT(idVal >= 1 && idVal <= 5, "Sb820Agent");
    FAIL() << "no assertion failure";
  } catch (Kiv::AssertionFailure const& f) {
    EXPECT_EQ(f.text(), "idVal >= 1 && idVal <= 5");
    // Only a part is matched, since gtest generates the enclosing TestBody method and its full
    // signature varies by compiler.
    EXPECT_NE(f.function().find("TestBody"), std::string::npos);
  }
}

TEST(RangeError, FormattedText) {
  try {
    // The LL suffix gives the long long that %lld expects.
    Kiv::throwRangeExceptionFormat("junk at column %lld deserializing %s", 12LL, "a fairly long text");
    FAIL();
  } catch (Kiv::RangeException const& e) {
    EXPECT_STREQ(e.what(), "junk at column 12 deserializing a fairly long text");
  }
}

}  // namespace
