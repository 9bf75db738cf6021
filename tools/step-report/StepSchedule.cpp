#include "tools/step-report/StepSchedule.h"

#include <algorithm>

namespace StepReport {

std::vector<Step> standardSteps() {
  std::vector<Step> steps;
  double t = 0.0;
  auto add = [&](double from, double to, bool measured, double strength = 1.0) {
    steps.push_back({t, from, to, measured, strength});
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
  double strength = 1.0;
  for (double target : kChangeTargets) {
    for (double change : kStrengthChanges) {
      // The strength comes back during a hold elsewhere, so that each change
      // measured is the first the fan makes at its target, seen steady there.
      double const elsewhere = target == 30 ? 50 : 30;  // within reach of any fan of the family
      add(at, elsewhere, false, strength);
      add(elsewhere, elsewhere, false);
      add(elsewhere, target, false);
      add(target * change, target, true, change);
      at = target;
      strength = change;
    }
  }
  return steps;
}

nlohmann::json stepScenario(nlohmann::json scenario, std::vector<unsigned> const& fans,
                            std::vector<Step> const& steps, unsigned seed) {
  nlohmann::json events = nlohmann::json::array();
  double strength = 1.0;
  for (Step const& step : steps) {
    if (step.strength != strength) {
      for (nlohmann::json fan : scenario["fans"]) {
        if (std::find(fans.begin(), fans.end(), fan.value("id", 0u)) == fans.end()) continue;
        double const full = fan.value("fullRpm", fan.value("maxRpm", 10000.0));
        fan["fullRpm"] = full * step.strength;
        fan.erase("speed");  // a replacement keeps the request in force
        events.push_back({{"at", step.at}, {"replaceFan", fan}});
      }
      strength = step.strength;
    }
    for (unsigned fan : fans)
      events.push_back({{"at", step.at}, {"speed", {{"fan", fan}, {"value", step.to}}}});
  }
  scenario["events"] = std::move(events);
  scenario["until"] = steps.empty() ? 0.0 : steps.back().at + kHoldSeconds;
  scenario["seed"] = seed;
  for (auto& fan : scenario["fans"]) fan["speed"] = steps.empty() ? 50.0 : steps.front().from;
  return scenario;
}

}  // namespace StepReport
