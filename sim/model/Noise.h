// Sim::Model::gaussian: reproducible noise for the model chip.
//
// A standard normal sample drawn from a hash of (seed, stream, index), so a
// run's noise depends only on the scenario's seed and on simulated time,
// never on how often or in which order the simulator looks at the chip.
#pragma once
#include <cmath>
#include <cstdint>

namespace Sim::Model {

inline std::uint64_t mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// Standard normal, clipped to +-3 (Box-Muller on two hashed uniforms).
inline double gaussian(std::uint64_t seed, std::uint64_t stream, std::uint64_t index) {
  std::uint64_t const h1 = mix(seed ^ mix(stream ^ mix(index)));
  std::uint64_t const h2 = mix(h1);
  double const u1 = (static_cast<double>(h1 >> 11) + 0.5) / 9007199254740992.0;
  double const u2 = static_cast<double>(h2 >> 11) / 9007199254740992.0;
  double const z = std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
  // z is never NaN (u1 > 0), so plain comparisons clip as fmax and fmin would, without their calls.
  return z < -3.0 ? -3.0 : z > 3.0 ? 3.0 : z;
}

}  // namespace Sim::Model
