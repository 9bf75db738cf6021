// The standard steps of a step-response report and the scenario that plays
// them. Every fan of the scenario is seen steady at 30 and 80 % first (so
// that a controller that learns its fan has met it), then, for every pair
// of the standard targets, held at the first for a settling time and
// stepped to the second, all fans at once. Last, held at 30, 50 and 80 %,
// every fan loses 15 % of its strength, and another time gains as much:
// the model fan is replaced by one whose full speed is 0.85 (1.15) of its
// own, the rotor keeping its speed, as a motor that changes while it runs
// would. Before each such change the fan gets its strength back during a
// hold at another target and is stepped back and settled, so that every
// change measured is the first at its target.
#pragma once
#include <nlohmann/json.hpp>

#include <vector>

namespace StepReport {

inline constexpr double kStandardTargets[] = {30, 45, 49, 50, 51, 55, 80, 100};
inline constexpr double kHoldSeconds = 60.0;  // before a step, and the step's own window
inline constexpr double kChangeTargets[] = {30, 50, 80};
inline constexpr double kStrengthChanges[] = {0.85, 1.15};

struct Step {
  double at = 0.0;        // simulated time of the request
  double from = 0.0;      // percent: where the speed starts (that of the changed fan, for a change)
  double to = 0.0;        // percent
  bool measured = false;  // false for the warm-up holds
  double strength = 1.0;  // the fans' full speed from here on, a share of the scenario's
};

std::vector<Step> standardSteps();

// The scenario with its events replaced by the steps for every fan id given
// (each fan starts at the first step's origin; a change of strength
// replaces the fan by its scenario object with fullRpm scaled) and its run
// long enough for the last; seed, when given, replaces the model's noise
// seed.
nlohmann::json stepScenario(nlohmann::json scenario, std::vector<unsigned> const& fans,
                            std::vector<Step> const& steps, unsigned seed);

}  // namespace StepReport
