// fandriver_family_report: the speed controller's figures on the family of
// fans it must regulate (see test/PlantFamily.h), one line per fan, the
// worst of 20 noise seeds each. A tuning aid: it prints, it asserts nothing.
//
//   fandriver_family_report [--seeds N]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "fandriver/test/PlantFamily.h"

namespace {

using namespace FanDriverTest;

// What a group of the family (one lag, one noise: the gains and stall
// points around them) achieved, for the summary.
struct Group {
  int fans = 0, stepsMet = 0, changeMet = 0, gainMet = 0;
  StepWorst steps, change, gain;
};

Kiv::Ptr<FanDriver::TachSpeedControllerBase> newController() {
  return Kiv::make<FanDriver::TachSpeedControllerBase>("speedCtrlr", Units::Rpm(kFamilyMaxRpm), 22700u, 2);
}

}  // namespace

int main(int argc, char** argv) {
  unsigned seeds = 20;
  for (int n = 1; n < argc; ++n) {
    if (std::strcmp(argv[n], "--seeds") == 0 && n + 1 < argc) {
      seeds = static_cast<unsigned>(std::strtoul(argv[++n], nullptr, 10));
    } else {
      std::fprintf(stderr, "usage: %s [--seeds N]\n", argv[0]);
      return 2;
    }
  }
  if (seeds == 0) {
    std::fprintf(stderr, "%s: --seeds must be a positive number\n", argv[0]);
    return 2;
  }
  std::printf("%-40s | %-26s | %-26s | %-14s | %-10s | %s\n", "fan", "steps up: polls, +bound, over%",
              "steps down", "gain -15%: polls", "after 100%", "hold 30% span/changes/err%");
  StepWorst allUp, allDown, allLoss;
  int fans = 0, stepsMet = 0, lossMet = 0;
  std::map<std::pair<double, double>, Group> groups;
  for (Plant const& plant : familyGrid()) {
    StepFigures const steps = standardSteps(newController, plant, seeds);
    StepWorst const loss = gainChange(newController, plant, seeds, 0.85);
    StepWorst const gain = gainChange(newController, plant, seeds, 1.15);
    StepWorst const windup = afterUnreachableTarget(newController, plant, seeds);
    HoldFigures const hold = longHold(newController, plant, seeds, 30);
    std::printf(
        "%-40s | %3d %+3d %5.1f%% (%-7s) | %3d %+3d %5.1f%% (%-7s) | %3d %5.1f%%    | %3d %5.1f%% | %u %3d "
        "%.2f\n",
        plant.name().c_str(), steps.up.polls, steps.up.excess, steps.up.overshoot, steps.up.where.c_str(),
        steps.down.polls, steps.down.excess, steps.down.overshoot, steps.down.where.c_str(), loss.polls,
        loss.overshoot, windup.polls, windup.overshoot, hold.span, hold.changes, hold.steadyError);
    ++fans;
    stepsMet += steps.up.meetsGoal() && steps.down.meetsGoal();
    lossMet += loss.excess <= 0;
    allUp.worstIs(steps.up);
    allDown.worstIs(steps.down);
    allLoss.worstIs(loss);
    Group& group = groups[{plant.tauScale, plant.noiseScale}];
    ++group.fans;
    group.stepsMet += steps.up.meetsGoal() && steps.down.meetsGoal();
    group.changeMet += loss.excess <= 0;
    group.gainMet += gain.excess <= 0;
    group.gain.worstIs(gain);
    group.steps.worstIs(steps.up);
    group.steps.worstIs(steps.down);
    group.change.worstIs(loss);
  }
  std::printf("\n%-18s | %-10s | %-11s | %-14s | %-9s | %-36s | %s\n", "group", "steps met", "worst polls",
              "beyond bound", "worst over", "gain -15% within 3: fans, runs, worst", "gain +15%");
  for (auto const& [key, g] : groups)
    std::printf(
        "tau x%.1f noise x%.0f | %4d of %d | %11d | %+14d | %8.1f%% | %d of %d, %3d of %3d, %2d polls      | "
        "%d of "
        "%d, %3d of %3d, %2d polls\n",
        key.first, key.second, g.stepsMet, g.fans, g.steps.polls, g.steps.excess, g.steps.overshoot,
        g.changeMet, g.fans, g.change.runsMet, g.change.runs, g.change.polls, g.gainMet, g.fans,
        g.gain.runsMet, g.gain.runs, g.gain.polls);
  std::printf("worst: steps up %d polls %.1f%%, down %d polls %.1f%%, gain loss %d polls\n", allUp.polls,
              allUp.overshoot, allDown.polls, allDown.overshoot, allLoss.polls);
  std::printf(
      "fans whose steps settle within 5 polls (or the fewest the fan allows at full or no duty) and 5 %%: %d "
      "of %d; "
      "back within 3 polls of a gain loss: %d of %d\n",
      stepsMet, fans, lossMet, fans);
  for (unsigned char percent : {30, 45, 50, 80, 100}) {
    Plant quiet;
    quiet.noiseScale = 0.0;
    HoldFigures const h = longHold(newController, quiet, 1, percent);
    std::printf("noise-free nominal hold %3u%%: duty span %u, %d changes in 300 polls, error %.2f%%\n",
                unsigned{percent}, h.span, h.changes, h.steadyError);
  }
  return 0;
}
