// The robustness table: what a speed controller must survive besides the
// steps of its family (PlantFamily.h), each case a fan seen steady at 30
// and 80 %, held at a target, then disturbed, then stepped as usual:
// - a stall: the rotor blocked for 4, 20 or 60 s during a hold at 30, 50 or
//   80 %, from a moment within a poll;
// - a hot-swap: another fan put in the slot during a hold at 50 % (the
//   rotor keeps its speed, the agent re-binds the record and keeps the
//   controller), between every pair of the family's corners and to fans
//   outside the family;
// - a bus fault: polls whose tach is not read, in the middle of a step;
// - diagnostics: polling paused for a while (the duty stays), the request
//   changed meanwhile, then resumed at once;
// - a new request every poll, then a hold.
// Each case gives two figures, worst over the seeds: the recovery (from
// the first poll after the disturbance until the speed is back within 2 %
// of the target for good) and the ordinary steps after it (55, 30, 80, 45,
// 100 and 50 % in turn, each a poll budget against the fewest polls the
// fan allows at full or no duty). The same cases run the plain PI
// reference (PlainPi.h), so that each line can be set beside it.
#pragma once
#include <string>
#include <vector>

#include "fandriver/test/LoopRun.h"
#include "fandriver/test/PlantFamily.h"

namespace FanDriverTest {

struct Robustness {
  StepWorst recovery;
  StepWorst later;
};

// Whether the law's figures are no worse than the reference's: no more
// polls beyond the goal (or the fewest the fan allows) than the reference
// takes beyond it, none beyond it where the reference meets it; no more
// overshoot than the reference's, or than the goal's 5 % where that is
// more.
inline bool noWorse(StepWorst const& law, StepWorst const& reference) {
  return law.excess <= std::max(reference.excess, 0) && law.overshoot <= std::max(reference.overshoot, 5.0);
}
inline bool noWorse(Robustness const& law, Robustness const& reference) {
  return noWorse(law.recovery, reference.recovery) && noWorse(law.later, reference.later);
}

struct RobustnessCase {
  std::string name;
  enum class Kind { stall, swap, busFault, diagnostics, requests } kind;
  Plant plant;                // the fan at the start
  Plant swappedIn{};          // swap: the fan put in its place
  double percent = 50.0;      // the target held when the disturbance comes
  double seconds = 0.0;       // stall: how long; diagnostics: how long polling pauses
  double requestAfter = 0.0;  // busFault, diagnostics: the target stepped to
};

inline constexpr double kLaterSteps[] = {55, 30, 80, 45, 100, 50};
// Where within a poll a disturbance comes (a share of the poll after it).
inline constexpr double kDisturbanceShare = 0.3;

namespace RobustnessDetail {

inline void laterSteps(LoopRun& run, Plant const& plant, double from, StepWorst& worst) {
  for (double to : kLaterSteps) {
    if (!plant.reaches(to)) continue;
    Trace const t = run.hold(to, 20);
    std::string const step =
        std::to_string(static_cast<int>(from)) + "->" + std::to_string(static_cast<int>(to));
    worst.worstIs(t, familyRpm(from), familyRpm(to), step,
                  saturatedPolls(plant, t.front().rpm, familyRpm(to)));
    from = to;
  }
}

inline void runCase(RobustnessCase const& k, LoopController& c, FirstOrderFan& fan, Robustness& worst) {
  LoopRun run(c, fan);
  run.hold(30, 30);
  run.hold(80, 30);
  run.hold(k.percent, 30);
  double const target = familyRpm(k.percent);
  Plant fanNow = k.plant;
  double after = k.percent;  // the target held after the disturbance
  Trace t;
  switch (k.kind) {
    case RobustnessCase::Kind::stall: {
      double const start = run.now() + kDisturbanceShare * kPollSeconds;
      run.eventAt(start, [&fan] { fan.blockedIs(true); });
      run.eventAt(start + k.seconds, [&fan] { fan.blockedIs(false); });
      while (run.now() <= start + k.seconds) run.poll();
      t = run.polls(20);
      worst.recovery.worstIs(t, 0.0, target, "stall", saturatedPolls(fanNow, t.front().rpm, target));
      break;
    }
    case RobustnessCase::Kind::swap: {
      fanNow = k.swappedIn;
      run.eventAt(run.now() + kDisturbanceShare * kPollSeconds, [&] {
        fan.params() = k.swappedIn.params();
        c.fanReplaced();
      });
      t = run.polls(30);
      if (fanNow.reaches(k.percent)) {
        FirstOrderFan probe(fanNow.params(), 1);
        double const drift = probe.steadyRpm(t.front().duty);
        worst.recovery.worstIs(t, drift, target, "swap", saturatedPolls(fanNow, t[1].rpm, target) + 1);
      }
      break;
    }
    case RobustnessCase::Kind::busFault: {
      after = k.requestAfter;
      double const to = familyRpm(after);
      c.targetIs(static_cast<unsigned char>(after));
      t.push_back(run.poll());
      t.push_back(run.missedPoll());
      t.push_back(run.missedPoll());
      Trace const rest = run.polls(27);
      t.insert(t.end(), rest.begin(), rest.end());
      worst.recovery.worstIs(t, target, to, "gap", saturatedPolls(fanNow, t.front().rpm, to));
      break;
    }
    case RobustnessCase::Kind::diagnostics: {
      after = k.requestAfter;
      double const to = familyRpm(after);
      run.poll();
      run.pause(k.seconds);
      t = run.hold(after, 30);
      worst.recovery.worstIs(t, target, to, "diags", saturatedPolls(fanNow, t.front().rpm, to));
      break;
    }
    case RobustnessCase::Kind::requests: {
      for (int n = 0; n < 24; ++n) run.hold(kStandardTargets[(n * 3) % 8], 1);
      after = 55;
      double const from = fan.rpm();
      t = run.hold(after, 30);
      worst.recovery.worstIs(t, from, familyRpm(after), "requests",
                             saturatedPolls(fanNow, t.front().rpm, familyRpm(after)));
      break;
    }
  }
  laterSteps(run, fanNow, after, worst.later);
}

}  // namespace RobustnessDetail

inline Robustness robustness(NewController const& make, RobustnessCase const& k, unsigned seeds) {
  Robustness worst;
  for (unsigned seed = 1; seed <= seeds; ++seed) {
    auto c = make();
    FirstOrderFan fan(k.plant.params(), seed);
    RobustnessDetail::runCase(k, *c, fan, worst);
  }
  return worst;
}

// The fans of the table: the rated one and four opposite corners of the
// family (slow, weak, noisy, late stall against quick, strong, quiet, early
// stall, and the crossings), and outside the family a 6,000 rpm fan that
// stalls at 30 %, three times slower and noisier than rated, and a
// 15,000 rpm one.
struct NamedPlant {
  char const* name;
  Plant plant;
};
inline std::vector<NamedPlant> const& robustnessFans() {
  static std::vector<NamedPlant> const fans{
      {"rated", Plant{}},
      {"weak early quick", {0.85, 0.10, 0.5, 0.5, 1.0}},
      {"strong late slow", {1.15, 0.25, 3.0, 3.0, 1.0}},
      {"weak late slow noisy", {0.85, 0.25, 3.0, 3.0, 3.0}},
      {"strong early quick noisy", {1.15, 0.10, 0.5, 0.5, 3.0}},
  };
  return fans;
}
inline std::vector<NamedPlant> const& outsideFans() {
  static std::vector<NamedPlant> const fans{
      {"6000 rpm stall 30% slow noisy", {0.6, 0.30, 3.0, 3.0, 3.0}},
      {"15000 rpm", {1.5, 0.15, 1.0, 1.0, 1.0}},
  };
  return fans;
}

inline std::vector<RobustnessCase> robustnessCases() {
  using Kind = RobustnessCase::Kind;
  std::vector<RobustnessCase> cases;
  Plant const rated;
  for (double seconds : {4.0, 20.0, 60.0})
    for (double percent : {30.0, 50.0, 80.0})
      cases.push_back({"stall " + std::to_string(static_cast<int>(seconds)) + " s at " +
                           std::to_string(static_cast<int>(percent)) + "%",
                       Kind::stall,
                       rated,
                       {},
                       percent,
                       seconds});
  for (auto const& from : robustnessFans()) {
    for (auto const& to : robustnessFans())
      if (from.name != to.name)
        cases.push_back(
            {std::string("swap ") + from.name + " -> " + to.name, Kind::swap, from.plant, to.plant});
    for (auto const& to : outsideFans())
      cases.push_back(
          {std::string("swap ") + from.name + " -> " + to.name, Kind::swap, from.plant, to.plant});
  }
  for (auto const& fan : {robustnessFans()[0], robustnessFans()[3]}) {
    cases.push_back({std::string("bus fault 30->80, ") + fan.name, Kind::busFault, fan.plant, {}, 30, 0, 80});
    cases.push_back({std::string("bus fault 80->30, ") + fan.name, Kind::busFault, fan.plant, {}, 80, 0, 30});
    cases.push_back(
        {std::string("bus fault in a hold, ") + fan.name, Kind::busFault, fan.plant, {}, 50, 0, 50});
    cases.push_back({std::string("diagnostics 14 s, 50->80, ") + fan.name,
                     Kind::diagnostics,
                     fan.plant,
                     {},
                     50,
                     13.3,
                     80});
    cases.push_back({std::string("diagnostics 14 s, 50->30, ") + fan.name,
                     Kind::diagnostics,
                     fan.plant,
                     {},
                     50,
                     13.3,
                     30});
    cases.push_back(
        {std::string("diagnostics 14 s, 50, ") + fan.name, Kind::diagnostics, fan.plant, {}, 50, 13.3, 50});
    cases.push_back({std::string("a request every poll, ") + fan.name, Kind::requests, fan.plant});
  }
  return cases;
}

}  // namespace FanDriverTest
