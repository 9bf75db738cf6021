// Sim::Model::roundHalfAway: std::round (halfway cases away from zero), bit
// for bit, inline. The model rounds every tach count and temperature code;
// the library call costs several times the arithmetic.
#pragma once
#include <cmath>
#include <cstdint>

namespace Sim::Model {

inline double roundHalfAway(double x) {
  double const a = std::fabs(x);
  // From 2^52 on every double is whole; infinities and NaN stay as they are.
  if (!(a < 4503599627370496.0)) return x;
  auto r = static_cast<double>(static_cast<std::int64_t>(a));  // floor, for a >= 0
  // a - r is exact: r is 0, or within a factor of two of a.
  if (a - r >= 0.5) r += 1.0;
  return std::copysign(r, x);
}

}  // namespace Sim::Model
