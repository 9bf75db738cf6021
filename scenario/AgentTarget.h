// Sim::agentTargetPercent: what the agent makes of a fan's speed request.
//
// The agent truncates the request to a whole percentage and hands it to the
// fan's speed controller as the target, except that a request below 30 %
// runs the fan at full speed: below that the fans cannot be trusted to keep
// turning. The controller holds any target above 100 % at 100 %. A fan with
// no request runs at full speed. The simulator shows this target beside the
// request, so that a request of 10 % running at 100 % duty is no surprise.
#pragma once
#include <algorithm>
#include <cmath>

namespace Sim {

inline constexpr double kAgentFullSpeed = 100.0;
inline constexpr double kAgentMinimumSpeed = 30.0;

inline double agentTargetPercent(double request) {
  double const whole = std::trunc(request);
  if (std::isnan(whole) || whole < kAgentMinimumSpeed) return kAgentFullSpeed;
  return std::min(whole, kAgentFullSpeed);
}

}  // namespace Sim
