// Soak::churnScenario: a random valid board and timeline for the soak run.
//
// From one seed it builds a scenario for the model chip that churns
// everything the agent reacts to: fans, sensors and LED blocks added,
// replaced and removed (odd ids, groups, inputs and pins among them, the
// absent pin too), speed requests of every kind (0, below 30, 30, fractions,
// 100), operational-mode flips (diagnostics and odd mode numbers), stalled
// fans and open or shorted sensors, pokes, and bus faults: a share of every
// access fails or throws for the whole run, and now and then a stuck byte
// for a while. The timeline is kept valid as the scenario parser checks it
// (an event names only what exists at its time), so every seed runs.
#pragma once
#include <cstdint>
#include <string>

namespace Soak {

struct ChurnOptions {
  double until = 86400.0;      // simulated seconds
  double eventsPerHour = 120;  // timeline density
  double busFaultRate = 0.01;  // share of all accesses faulted, half failing and half throwing
};

// The scenario as JSON text.
std::string churnScenario(std::uint64_t seed, ChurnOptions const& options);

}  // namespace Soak
