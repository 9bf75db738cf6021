// Numbers as the views write them: significant digits as printf's %g, the
// non-finite words in both spellings, appended to a reused buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "published/NumberText.h"

namespace {

using Published::numberText;

// NaN equals nothing, itself included, so the cases compare the texts and not the values.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(NumberText, DigitsAsPrintfAndNonFiniteWords) {
  struct Case {
    double value;
    int digits;
    char const* plain;
    char const* exposition;
  };
  // 5017.30103806123 at 6 digits rounds to 5017.30 and loses its trailing zero; 1e21 needs more
  // than 15 digits before the point, so it takes an exponent; negative zero keeps its sign.
  Case const cases[] = {
      {50.0, 12, "50", "50"},
      {1.0 / 3.0, 12, "0.333333333333", "0.333333333333"},
      {5017.30103806123, 6, "5017.3", "5017.3"},
      {1e21, 15, "1e+21", "1e+21"},
      {-0.0, 6, "-0", "-0"},
      {kInf, 6, "inf", "+Inf"},
      {-kInf, 6, "-inf", "-Inf"},
      {kNaN, 6, "nan", "NaN"},
  };
  for (auto const& c : cases) {
    char printf[64];
    std::snprintf(printf, sizeof printf, "%.*g", c.digits, c.value);
    EXPECT_EQ(numberText(c.value, c.digits), c.plain) << printf;
    EXPECT_EQ(numberText(c.value, c.digits, Published::kExpositionSpelling), c.exposition);
    // printf serves as the reference for finite values only, since its words for NaN and infinity
    // need not match either spelling.
    if (std::isfinite(c.value)) {
      EXPECT_EQ(numberText(c.value, c.digits), printf);
    }
  }
  EXPECT_FALSE(Published::nonFiniteText(1.5));
}

// Both the digits and the non-finite word must go after the existing text, not replace it.
TEST(NumberText, AppendsToWhatIsThere) {
  std::string out = "speed=";
  Published::appendNumber(out, 42.5, 12);
  out += ",t=";
  Published::appendNumber(out, -kInf, 12);
  EXPECT_EQ(out, "speed=42.5,t=-inf");
}

}  // namespace
