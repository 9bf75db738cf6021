// The robustness table (Robustness.h) in the closed loop: a stall, a bus
// fault, diagnostics, a request every poll and a hot-swap, each on its
// fan, the law beside the plain PI reference tuned once for the rated fan
// (PlainPi.h), worst of 20 seeds on the same plant and noise.
#include <gtest/gtest.h>

#include <cstdio>

#include "fandriver/test/PlainPi.h"
#include "fandriver/test/Robustness.h"

namespace {

using namespace FanDriverTest;

constexpr unsigned kSeeds = 20;

std::unique_ptr<LoopController> law() { return newLaw(kFamilyMaxRpm); }
std::unique_ptr<LoopController> reference() { return newPlainPi(kFamilyMaxRpm); }

void print(RobustnessCase const& k, Robustness const& l, Robustness const& pi) {
  std::printf(
      "%-60s law %2d(%+3d) %5.1f%% | %2d(%+3d) %5.1f%%   PI %2d(%+3d) %5.1f%% | %2d(%+3d) %5.1f%%  law's "
      "worst: %s\n",
      k.name.c_str(), l.recovery.polls, l.recovery.excess, l.recovery.overshoot, l.later.polls,
      l.later.excess, l.later.overshoot, pi.recovery.polls, pi.recovery.excess, pi.recovery.overshoot,
      pi.later.polls, pi.later.excess, pi.later.overshoot, l.later.where.c_str());
}

// A stopped rotor is a fault of the moment: after a stall of 4, 20 or 60 s
// at 30, 50 or 80 % the law recovers and steps as before, every later step
// within the goal, and is no worse than the PI anywhere (the PI, wound up
// to full duty against the blocked rotor, overshoots its recovery).
// Polls without a reading in the middle of a step, diagnostics that pause
// the polls, and a new request every poll leave the rated fan the same.
TEST(Robustness, StallsGapsDiagnosticsAndRequestsOnTheRatedFan) {
  for (RobustnessCase const& k : robustnessCases()) {
    if (k.kind == RobustnessCase::Kind::swap || k.plant.noisy()) continue;
    Robustness const l = robustness(law, k, kSeeds);
    Robustness const pi = robustness(reference, k, kSeeds);
    print(k, l, pi);
    EXPECT_TRUE(noWorse(l, pi)) << k.name;
    EXPECT_TRUE(l.later.meetsGoal()) << k.name << ": " << l.later.where << " " << l.later.polls << " polls";
    EXPECT_LE(l.recovery.excess, 0) << k.name;
  }
}

// The same on a slow, weak, noisy fan (three times the lag and the noise):
// no worse than the PI where a stall, a gap or a pause is over, every later
// step within a few polls of its goal (the information limit of such a
// fan: docs/fan-law.md).
TEST(Robustness, GapsAndDiagnosticsOnASlowNoisyFan) {
  for (RobustnessCase const& k : robustnessCases()) {
    if (k.kind == RobustnessCase::Kind::swap || !k.plant.noisy()) continue;
    Robustness const l = robustness(law, k, kSeeds);
    Robustness const pi = robustness(reference, k, kSeeds);
    print(k, l, pi);
    EXPECT_LE(l.recovery.overshoot, std::max(pi.recovery.overshoot, 5.0)) << k.name;
    EXPECT_LE(l.later.overshoot, 5.0) << k.name;
    EXPECT_LE(l.later.excess, 16) << k.name;
  }
}

// A fan swapped for another of the family or outside it, under the same
// record (the controller kept and told): the law learns the new fan from
// the rating, as a new controller would. No hunting: the recovery ends
// within a few percent of the target, and no later step overshoots by more
// than the bounds below. Where the new fan is slow and its lag is not yet
// measured, a first step to a duty not yet seen creeps for many polls, and
// a first point of the curve far from the rating misplaces a step: the law
// is not yet no worse than the PI after every swap (the lines printed).
TEST(Robustness, AHotSwapIsRelearned) {
  for (RobustnessCase const& k : robustnessCases()) {
    if (k.kind != RobustnessCase::Kind::swap) continue;
    Robustness const l = robustness(law, k, kSeeds);
    Robustness const pi = robustness(reference, k, kSeeds);
    print(k, l, pi);
    EXPECT_LE(l.recovery.overshoot, 15.0) << k.name;
    EXPECT_LE(l.recovery.steadyError, 3.5) << k.name;
    EXPECT_LE(l.later.overshoot, 25.0) << k.name;
    EXPECT_LE(l.later.steadyError, 12.0) << k.name;
  }
}

}  // namespace
