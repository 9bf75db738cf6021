// The family of fans a speed controller must regulate well, and the standard
// measurements on it: steps between the usual targets, a gain lost during a
// hold, long holds, and a minute against a target the fan cannot reach.
// Every figure is the worst over seeded tach noise. Shared by the closed-loop
// tests (which assert the goals) and the family report (which prints them).
//
// A fan of the family differs from its rating in its full-speed gain
// (0.85 to 1.15), its stall duty (10 to 25 %), its time constants (x0.5 to
// x3 of 1.5 s up, 3 s down) and its tach noise (x1 to x3 of 0.3 % of the
// speed: the board's tach jitters by a share of the period it measures, so
// its noise in rpm scales with the speed; 30 rpm at full speed, 9 at 30 %).
#pragma once
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "fandriver/test/FirstOrderFan.h"
#include "fandriver/test/LoopRun.h"
#include "fandriver/test/StepResponse.h"

namespace FanDriverTest {

inline constexpr double kFamilyMaxRpm = 10000.0;
inline constexpr double kNominalNoiseOfSpeed = 0.003;

struct Plant {
  double gain = 1.0;
  double stall = 0.15;
  double tauUpScale = 1.0;
  double tauDownScale = 1.0;
  double noiseScale = 1.0;

  FirstOrderFan::Params params() const {
    FirstOrderFan::Params p;
    p.gain = gain;
    p.stall = stall;
    p.tauUp *= tauUpScale;
    p.tauDown *= tauDownScale;
    p.noiseRpm = 0.0;
    p.noiseOfSpeed = kNominalNoiseOfSpeed * noiseScale;
    return p;
  }
  std::string name() const {
    char tau[32];
    if (tauUpScale == tauDownScale)
      std::snprintf(tau, sizeof tau, "x%.1f", tauUpScale);
    else
      std::snprintf(tau, sizeof tau, "x%.1f/x%.1f", tauUpScale, tauDownScale);
    char text[96];
    std::snprintf(text, sizeof text, "gain %.2f stall %2.0f%% tau %s noise x%.0f", gain, stall * 100, tau,
                  noiseScale);
    return text;
  }
  // Slower than rated either way: a change shows over several polls.
  bool slow() const { return tauUpScale > 1.0 || tauDownScale > 1.0; }
  bool noisy() const { return noiseScale > 1.0; }
  // A target above the fan's full speed cannot be reached by any duty.
  bool reaches(double percent) const { return percent / 100.0 <= gain + 1e-9; }
};

// Every combination of the family's corners and its nominal values; the
// lags up and down the same, or at opposite corners.
inline std::vector<Plant> familyGrid(bool mixedLags = true) {
  std::vector<std::pair<double, double>> lags{{0.5, 0.5}, {1.0, 1.0}, {3.0, 3.0}};
  if (mixedLags) lags.insert(lags.end(), {{0.5, 3.0}, {3.0, 0.5}});
  std::vector<Plant> plants;
  for (double gain : {0.85, 1.0, 1.15})
    for (double stall : {0.10, 0.15, 0.25})
      for (auto [up, down] : lags)
        for (double noise : {1.0, 3.0}) plants.push_back({gain, stall, up, down, noise});
  return plants;
}

inline constexpr unsigned char kStandardTargets[] = {30, 45, 49, 50, 51, 55, 80, 100};

inline constexpr int kStepGoalPolls = 5;
inline constexpr int kChangeGoalPolls = 3;  // after the fan changed during a hold

// The fewest polls any law can take for a step on this fan: the duty flat
// out (full, or none) from the speed the step starts at until the rotor first
// reaches the 2 % band. A law that knew the fan exactly would give that
// last poll the duty that lands it there, and no duty gets it there sooner:
// a fan three times slower than rated needs 8 polls from 30 % to its full
// speed at full duty, and 6 to coast from full speed down to 30 %.
inline int saturatedPolls(Plant const& plant, double fromRpm, double toRpm) {
  FirstOrderFan fan(plant.params(), 1, fromRpm);
  bool const up = toRpm > fromRpm;
  double const band = 0.02 * toRpm;
  int polls = 0;
  while (polls < 100 && (up ? fan.rpm() < toRpm - band : fan.rpm() > toRpm + band)) {
    fan.advance(up ? 255 : 0, kPollSeconds);
    ++polls;
  }
  return polls;
}

struct StepWorst {
  int polls = 0;             // to within 2 % of the target, for good
  double overshoot = 0.0;    // percent of the target
  double steadyError = 0.0;  // percent of the target, mean of the step's last polls
  std::string where;         // the step that set polls
  // Polls beyond the goal, or beyond the saturation bound where the fan
  // cannot do the step within the goal: the worst step's; 0 or less is met.
  int excess = -kStepGoalPolls;
  int runs = 0;     // steps measured
  int runsMet = 0;  // of them, within the goal (or the bound)
  void worstIs(Trace const& t, double from, double to, std::string const& step, int bound = 0,
               int goal = kStepGoalPolls) {
    int const p = settlingPolls(t, to, 0.02 * to);
    if (p > polls || where.empty()) {
      if (p > polls) polls = p;
      where = step;
    }
    excess = std::max(excess, p - std::max(goal, bound));
    ++runs;
    runsMet += p <= std::max(goal, bound);
    overshoot = std::max(overshoot, overshootRpm(t, from, to) * 100.0 / to);
    steadyError = std::max(steadyError, steadyErrorPercent(tail(t, 10), to));
  }
  void worstIs(StepWorst const& o) {
    if (o.polls > polls) {
      polls = o.polls;
      where = o.where;
    }
    excess = std::max(excess, o.excess);
    runs += o.runs;
    runsMet += o.runsMet;
    overshoot = std::max(overshoot, o.overshoot);
    steadyError = std::max(steadyError, o.steadyError);
  }
  // Within the goal (or the bound) and within 5 % past the target.
  bool meetsGoal() const { return excess <= 0 && overshoot <= 5.0; }
};

inline double familyRpm(double percent) { return percent * kFamilyMaxRpm / 100.0; }

// Steps between the standard targets once the fan has been seen steady at
// 30 and 80 %: each step starts from a settled hold at its origin. Up and
// down kept apart; a step to a speed the fan cannot reach is left out.
struct StepFigures {
  StepWorst up, down;
};

inline StepFigures standardSteps(NewController const& make, Plant const& plant, unsigned seeds,
                                 int pollsPerStep = 30) {
  StepFigures worst;
  for (unsigned seed = 1; seed <= seeds; ++seed) {
    auto c = make();
    FirstOrderFan fan(plant.params(), seed);
    LoopRun run(*c, fan);
    run.hold(30, 30);
    run.hold(80, 30);
    for (unsigned char from : kStandardTargets) {
      if (!plant.reaches(from)) continue;
      for (unsigned char to : kStandardTargets) {
        if (to == from || !plant.reaches(to)) continue;
        run.hold(from, pollsPerStep);
        Trace const t = run.hold(to, pollsPerStep);
        std::string const step = std::to_string(from) + "->" + std::to_string(to);
        (to > from ? worst.up : worst.down)
            .worstIs(t, familyRpm(from), familyRpm(to), step,
                     saturatedPolls(plant, t.front().rpm, familyRpm(to)));
      }
    }
  }
  return worst;
}

// A hold during which the fan loses (or gains) a share of its gain: polls
// until the speed is back within 2 % for good, counted from the last poll
// before the change (poll 0). The change comes that share of a poll after
// poll 0 (within 0: just after it).
inline StepWorst gainChange(NewController const& make, Plant const& plant, unsigned seeds, double factor,
                            double within = 0.0) {
  StepWorst worst;
  for (unsigned seed = 1; seed <= seeds; ++seed) {
    for (unsigned char percent : {30, 50, 80}) {
      if (!plant.reaches(percent / factor)) continue;
      auto c = make();
      FirstOrderFan fan(plant.params(), seed);
      LoopRun run(*c, fan);
      run.hold(80, 20);
      run.hold(30, 20);
      run.hold(percent, 30);
      run.eventAt(run.now() + within * kPollSeconds, [&fan, factor] { fan.params().gain *= factor; });
      Trace const t = run.polls(40);
      double const target = familyRpm(percent);
      worst.worstIs(t, target * factor, target, std::to_string(percent) + "%", 0, kChangeGoalPolls);
    }
  }
  return worst;
}

// Ten minutes at a target after settling: the widest duty span, the number
// of duty changes and the mean speed's error.
struct HoldFigures {
  std::uint32_t span = 0;
  int changes = 0;
  double steadyError = 0.0;
};

inline HoldFigures longHold(NewController const& make, Plant const& plant, unsigned seeds,
                            unsigned char percent) {
  HoldFigures worst;
  for (unsigned seed = 1; seed <= seeds; ++seed) {
    auto c = make();
    FirstOrderFan fan(plant.params(), seed);
    LoopRun run(*c, fan);
    run.hold(80, 20);
    Trace const t = tail(run.hold(percent, 330), 300);
    int changes = 0;
    for (std::size_t n = 1; n < t.size(); ++n) changes += t[n].duty != t[n - 1].duty;
    worst.span = std::max(worst.span, dutySpan(t));
    worst.changes = std::max(worst.changes, changes);
    worst.steadyError = std::max(worst.steadyError, steadyErrorPercent(t, familyRpm(percent)));
  }
  return worst;
}

// A minute at 100 % on a fan held to 90 % of its speed (an obstruction),
// then a step to 30 %: the figures of that step.
inline StepWorst afterUnreachableTarget(NewController const& make, Plant const& plant, unsigned seeds) {
  StepWorst worst;
  for (unsigned seed = 1; seed <= seeds; ++seed) {
    auto c = make();
    FirstOrderFan::Params params = plant.params();
    params.ceiling = 0.9 * plant.gain;
    FirstOrderFan fan(params, seed);
    LoopRun run(*c, fan);
    run.hold(30, 20);
    run.hold(80, 20);
    run.hold(100, 30);
    Trace const t = run.hold(30, 30);
    worst.worstIs(t, fan.params().ceiling * kFamilyMaxRpm, familyRpm(30), "100->30");
  }
  return worst;
}

}  // namespace FanDriverTest
