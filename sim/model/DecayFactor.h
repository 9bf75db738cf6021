// Sim::Model::decayFactor: exp(x) for the decays of the model's closed forms.
//
// A transient long gone asks for exp of a large negative number. Below
// -746 the exact result is under half the smallest subnormal, so exp
// rounds it to zero; the library gets there through its underflow path
// (raising the floating-point flags), which costs as much as the rest of a
// read. The answer is the same zero, given at once.
#pragma once
#include <cmath>

namespace Sim::Model {

inline double decayFactor(double x) {
  constexpr double kZeroBelow = -746.0;  // exp(-746) = 1.0e-324 < 2^-1075
  return x < kZeroBelow ? 0.0 : std::exp(x);
}

}  // namespace Sim::Model
