// The standard steps of a step-response report and the scenario that plays
// them. Every fan of the scenario is seen steady at 30 and 80 % first (so
// that a controller that learns its fan has met it), then, for every pair
// of the standard targets, held at the first for a settling time and
// stepped to the second, all fans at once.
#pragma once
#include <nlohmann/json.hpp>

#include <vector>

namespace StepReport {

inline constexpr double kStandardTargets[] = {30, 45, 49, 50, 51, 55, 80, 100};
inline constexpr double kHoldSeconds = 60.0;  // before a step, and the step's own window

struct Step {
  double at;      // simulated time of the request
  double from;    // percent
  double to;      // percent
  bool measured;  // false for the warm-up holds
};

std::vector<Step> standardSteps();

// The scenario with its events replaced by the steps for every fan id given
// (each fan starts at the first step's origin) and its run long enough for
// the last; seed, when given, replaces the model's noise seed.
nlohmann::json stepScenario(nlohmann::json scenario, std::vector<unsigned> const& fans,
                            std::vector<Step> const& steps, unsigned seed);

}  // namespace StepReport
