// The chip model's numeric short cuts, each against the library function it
// stands in for: the figures must not move by a bit.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sim/model/DecayFactor.h"
#include "sim/model/Rounding.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// got is want to the bit: both NaN, or equal with the same sign (0.0 and -0.0 differ).
void expectSameDouble(double got, double want, double x) {
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got)) << x;
    return;
  }
  EXPECT_EQ(std::signbit(got), std::signbit(want)) << x;
  EXPECT_EQ(got, want) << x;
}

// The short cut must give exp's own answer on both sides of where it starts.
TEST(DecayFactor, IsExpBitForBit) {
  double const xs[] = {0.0,    -1.0,   -708.0,  -744.4, -745.0, -745.13, -745.14,
                       -745.5, -746.0, -746.01, -800.0, -1e308, -kInf,   kNaN};
  for (double x : xs) expectSameDouble(Sim::Model::decayFactor(x), std::exp(x), x);
}

// Every tach count and temperature code is rounded this way: it must be
// std::round to the bit, halfway cases and the edges of the exact range included.
TEST(Rounding, IsStdRoundBitForBit) {
  // Halfway cases, the largest doubles below one half and one and a half,
  // both sides of 2^52, huge, tiny, infinite and NaN, and codes near the top.
  double const xs[] = {0.0,
                       -0.0,
                       0.3,
                       -0.3,
                       0.5,
                       -0.5,
                       1.5,
                       2.5,
                       -2.5,
                       0.49999999999999994,
                       1.4999999999999998,
                       4503599627370495.5,
                       4503599627370496.0,
                       9007199254740993.0,
                       -4503599627370495.5,
                       1e300,
                       -1e300,
                       5e-324,
                       kInf,
                       -kInf,
                       kNaN,
                       1023.5,
                       65534.5};
  for (double x : xs) expectSameDouble(Sim::Model::roundHalfAway(x), std::round(x), x);
}

}  // namespace
