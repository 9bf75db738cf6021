#include "StepSchedule.h"

namespace StepReport {

std::vector<Step> standardSteps() {
  std::vector<Step> steps;
  double t = 0.0;
  auto add = [&](double from, double to, bool measured) {
    steps.push_back({t, from, to, measured});
    t += kHoldSeconds;
  };
  add(30, 30, false);  // seen steady at 30 and 80 % before anything counts
  add(30, 80, false);
  double at = 80;
  for (double from : kStandardTargets) {
    for (double to : kStandardTargets) {
      if (to == from) continue;
      add(at, from, false);  // settle at the step's origin
      add(from, to, true);
      at = to;
    }
  }
  return steps;
}

nlohmann::json stepScenario(nlohmann::json scenario, std::vector<unsigned> const& fans,
                            std::vector<Step> const& steps, unsigned seed) {
  nlohmann::json events = nlohmann::json::array();
  for (Step const& step : steps)
    for (unsigned fan : fans)
      events.push_back({{"at", step.at}, {"speed", {{"fan", fan}, {"value", step.to}}}});
  scenario["events"] = std::move(events);
  scenario["until"] = steps.empty() ? 0.0 : steps.back().at + kHoldSeconds;
  scenario["seed"] = seed;
  for (auto& fan : scenario["fans"]) fan["speed"] = steps.empty() ? 50.0 : steps.front().from;
  return scenario;
}

}  // namespace StepReport
