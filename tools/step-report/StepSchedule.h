// The schedule of a step-response report and the scenario that plays it.
// Every fan of the scenario is seen steady at 30 and 80 % first (so that a
// controller that learns its fan has met it), then, for every pair of the
// standard targets, held at the first for a settling time and stepped to
// the second, all fans at once. Then the disturbances a board meets:
// - changes of strength: held at 30, 50 and 80 %, every fan loses 15 % of
//   its strength, and another time gains as much (the model fan replaced
//   by one whose full speed is 0.85 or 1.15 of its own, the rotor keeping
//   its speed, as a motor that changes while it runs), at a poll's instant
//   and 0.3 and 0.7 of a poll after one. Before each, the fan gets its
//   strength back during a hold at another target and is stepped back and
//   settled, so that every change measured is the first at its target;
// - stalls: held at 30, 50 and 80 %, every rotor is blocked for 20 s from
//   0.3 of a poll after a poll, then freed; the recovery is measured from
//   the release, and the step after it (to 55 %, or 30 % from 55) too;
// - a hot-swap, when one is asked for: held at 50 %, one fan is replaced
//   by the physics of another of the board 0.3 of a poll after a poll,
//   then stepped through 55, 30, 80, 45, 100 and 50 %.
// The fans are set up at t = 0, so their polls fall on even seconds: every
// segment starts on one, and an event "a share of a poll after a poll"
// comes that share of 2 s after one.
#pragma once
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace StepReport {

inline constexpr double kStandardTargets[] = {30, 45, 49, 50, 51, 55, 80, 100};
inline constexpr double kHoldSeconds = 60.0;  // before a step, and a measurement's own window
inline constexpr double kPollSeconds = 2.0;
inline constexpr double kChangeTargets[] = {30, 50, 80};
inline constexpr double kStrengthChanges[] = {0.85, 1.15};
inline constexpr double kChangeShares[] = {0.0, 0.3, 0.7};  // of a poll after a poll
inline constexpr double kStallTargets[] = {30, 50, 80};
inline constexpr double kStallSeconds = 20.0;
inline constexpr double kEventShare = 0.3;  // where within a poll a stall or a swap comes
inline constexpr double kAfterSwapTargets[] = {55, 30, 80, 45, 100, 50};

// A hot-swap: fan `fan` gets the physics of fan `with`.
struct Swap {
  unsigned fan = 0;
  unsigned with = 0;
};

struct Step {
  enum class Kind { step, change, stall, swap };
  Kind kind = Kind::step;
  double start = 0.0;     // simulated time the segment starts, on a poll: the request
  double from = 0.0;      // percent: where the speed starts (the changed fan's, for a change)
  double to = 0.0;        // percent: the target
  bool measured = false;  // false for the holds that settle a fan
  double strength = 1.0;  // the fans' full speed from the event on, a share of the scenario's
  double share = 0.0;     // change, stall, swap: where within a poll the event comes
  std::string after;      // "stall" or "swap" for the steps that follow one
  // When the segment's event comes (the request, for a step).
  double eventAt() const;
  // Where a measurement's window starts: its poll 0 is the first read at or
  // after it. A step's request; the last poll before a change or a swap
  // (the change at a poll's instant comes before that poll reads, which
  // still reads the unchanged rotor); a stall's release.
  double windowStart() const;
  double duration() const;
  std::string name() const;  // the row of the table
};

std::vector<Step> standardSteps(std::optional<Swap> swap = std::nullopt);

// The scenario with its events replaced by the steps for every fan id given
// (each fan starts at the first step's origin; a change of strength
// replaces the fan by its scenario object with fullRpm scaled; a stall
// blocks every rotor with the model chip's fault; a swap replaces the one
// fan by its object with the other's physics) and its run long enough for
// the last; seed, when given, replaces the model's noise seed. Throws
// std::invalid_argument for a swap naming a fan the scenario lacks.
nlohmann::json stepScenario(nlohmann::json scenario, std::vector<unsigned> const& fans,
                            std::vector<Step> const& steps, unsigned seed,
                            std::optional<Swap> swap = std::nullopt);

}  // namespace StepReport
