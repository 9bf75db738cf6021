/*
 * Lays out the test as a list of steps and turns that list into events for the simulator.
 * standardSteps puts the segments end to end, each starting where the duration of the one before
 * ends, and stepScenario goes through them in the same order and writes requests, replacements and
 * faults. Both the events and the later measurement take their times from the methods of Step, so
 * the two agree. A list made with a swap needs the same swap passed to stepScenario.
 */
#include "tools/step-report/StepSchedule.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace StepReport {

namespace {

// The model chip's keys of a fan object: what a swap carries over.
char const* const kPhysicsKeys[] = {"fullRpm", "stallDuty", "minRpm", "tauUp", "tauDown", "noise"};

// The pointer goes into the scenario passed in, which must outlive it. A fan without an id counts
// as id 0.
nlohmann::json const* fanObject(nlohmann::json const& scenario, unsigned id) {
  for (auto const& fan : scenario["fans"])
    if (fan.value("id", 0u) == id) return &fan;
  return nullptr;
}

}  // namespace

// With a share of 0.3 the event comes 2 * 1.3 = 2.6 s after the request.
double Step::eventAt() const {
  switch (kind) {
    case Kind::step: return start;
    case Kind::change:
    case Kind::stall:
    case Kind::swap: return start + kPollSeconds * (1.0 + share);
  }
  return start;
}

double Step::windowStart() const {
  switch (kind) {
    case Kind::step: return start;
    case Kind::change:
    case Kind::swap: return start + kPollSeconds;
    case Kind::stall: return eventAt() + kStallSeconds;
  }
  return start;
}

// A stall's window starts 22.6 s into the segment and lasts 60 s; 82.6 s is 41.3 polls, rounded up
// to 42, or 84 s.
double Step::duration() const {
  // Whole polls, so that the next segment starts on a poll too.
  return std::ceil((windowStart() - start + kHoldSeconds) / kPollSeconds) * kPollSeconds;
}

// A change at 30 % reads "30 x0.85 @0.3". Longer text than the buffer holds is cut off.
std::string Step::name() const {
  char text[48];
  switch (kind) {
    case Kind::step:
      std::snprintf(text, sizeof text, "%g->%g%s%s", from, to, after.empty() ? "" : " after ", after.c_str());
      break;
    case Kind::change:
      if (share > 0.0)
        std::snprintf(text, sizeof text, "%g x%.2f @%.1f", to, strength, share);
      else
        std::snprintf(text, sizeof text, "%g x%.2f", to, strength);
      break;
    case Kind::stall: std::snprintf(text, sizeof text, "%g stall %gs", to, kStallSeconds); break;
    case Kind::swap: std::snprintf(text, sizeof text, "%g swap", to); break;
  }
  return text;
}

std::vector<Step> standardSteps(std::optional<Swap> swap) {
  std::vector<Step> steps;
  double t = 0.0;
  // The running time t is advanced here alone, so every segment has to be added through this
  // function.
  auto add = [&](Step s) {
    s.start = t;
    steps.push_back(s);
    t += s.duration();
  };
  auto step = [&](double from, double to, bool measured, std::string after = {}) {
    Step s;
    s.from = from;
    s.to = to;
    s.measured = measured;
    // A plain step keeps the strength of the segment before it, so the step back to a target after
    // a change still knows the fan's full speed.
    s.strength = steps.empty() ? 1.0 : steps.back().strength;
    s.after = std::move(after);
    add(s);
  };
  step(30, 30, false);  // seen steady at 30 and 80 % before anything counts
  step(30, 80, false);
  // Here and below, at is the target the fans were last sent to, the origin of the next hold.
  double at = 80;
  for (double from : kStandardTargets) {
    for (double to : kStandardTargets) {
      if (to == from) continue;
      step(at, from, false);  // settle at the step's origin
      step(from, to, true);
      at = to;
    }
  }
  // The strength given back, with a step to a target within reach of any
  // fan of the family.
  auto strengthBack = [&](double to) {
    // A new Step has strength 1.0, which is what gives the strength back; it is not measured.
    Step back;
    back.kind = Step::Kind::change;
    back.from = at;
    back.to = to;
    add(back);
    at = to;
  };
  for (double share : kChangeShares) {
    for (double target : kChangeTargets) {
      for (double change : kStrengthChanges) {
        // The strength comes back during a hold elsewhere, so that each change
        // measured is the first the fan makes at its target, seen steady there.
        double const elsewhere = target == 30 ? 50 : 30;
        if (steps.back().strength != 1.0) strengthBack(elsewhere);
        step(at, elsewhere, false);
        step(elsewhere, target, false);
        Step c;
        c.kind = Step::Kind::change;
        // The speed the fan goes to when its strength changes under an unchanged duty: 30 * 0.85 =
        // 25.5 %. Being below the target, it makes overshoot count upwards; 34.5 % for a gain
        // makes it count downwards.
        c.from = target * change;
        c.to = target;
        c.measured = true;
        c.strength = change;
        c.share = share;
        add(c);
        at = target;
      }
    }
  }
  // The last change leaves the fans at 1.15, and the stalls below are recorded with strength 1.0.
  strengthBack(30);
  for (double target : kStallTargets) {
    step(at, target, false);
    Step s;
    s.kind = Step::Kind::stall;
    s.from = 0;
    s.to = target;
    s.measured = true;
    s.share = kEventShare;
    add(s);
    double const next = target == 55 ? 30 : 55;
    step(target, next, true, "stall");
    at = next;
  }
  if (swap) {
    step(at, 50, false);
    Step s;
    s.kind = Step::Kind::swap;
    s.from = s.to = 50;
    s.measured = true;
    s.share = kEventShare;
    add(s);
    at = 50;
    for (double to : kAfterSwapTargets) {
      step(at, to, true, "swap");
      at = to;
    }
  }
  return steps;
}

nlohmann::json stepScenario(nlohmann::json scenario, std::vector<unsigned> const& fans,
                            std::vector<Step> const& steps, unsigned seed, std::optional<Swap> swap) {
  // Replacements are built from this untouched copy, so strengths do not multiply: 0.85 followed
  // by 1.15 gives 1.15 of the scenario's own full speed.
  nlohmann::json const original = scenario;
  auto stepped = [&](unsigned id) { return std::find(fans.begin(), fans.end(), id) != fans.end(); };
  nlohmann::json events = nlohmann::json::array();
  double strength = 1.0;
  for (Step const& step : steps) {
    for (unsigned fan : fans)
      events.push_back({{"at", step.start}, {"speed", {{"fan", fan}, {"value", step.to}}}});
    double const at = step.eventAt();
    switch (step.kind) {
      case Step::Kind::step: break;
      case Step::Kind::change:
        // No replacement is needed when the fans already have this strength.
        if (step.strength == strength) break;
        for (nlohmann::json fan : original["fans"]) {
          if (!stepped(fan.value("id", 0u))) continue;
          double const full = fan.value("fullRpm", fan.value("maxRpm", 10000.0));
          fan["fullRpm"] = full * step.strength;
          fan.erase("speed");  // a replacement keeps the request in force
          events.push_back({{"at", at}, {"replaceFan", fan}});
        }
        strength = step.strength;
        break;
      case Step::Kind::stall:
        for (unsigned fan : fans) {
          events.push_back({{"at", at}, {"fault", {{"fan", fan}, {"kind", "stall"}}}});
          // The release falls on the same instant as windowStart, where the recovery starts to be
          // measured.
          events.push_back({{"at", at + kStallSeconds}, {"fault", {{"fan", fan}, {"kind", "none"}}}});
        }
        break;
      case Step::Kind::swap: {
        nlohmann::json const* from = swap ? fanObject(original, swap->fan) : nullptr;
        nlohmann::json const* with = swap ? fanObject(original, swap->with) : nullptr;
        if (!from || !with) throw std::invalid_argument("a swap names fans the scenario has");
        nlohmann::json fan = *from;
        for (char const* key : kPhysicsKeys) {
          // Erased first, so that a key the other fan lacks does not keep this fan's value.
          fan.erase(key);
          if (with->contains(key)) fan[key] = (*with)[key];
        }
        // The object keeps its own maxRpm, so the other fan's full speed has to be written out
        // when it was only implied by that fan's maxRpm.
        if (!fan.contains("fullRpm")) fan["fullRpm"] = with->value("maxRpm", 10000.0);
        fan.erase("speed");
        events.push_back({{"at", at}, {"replaceFan", fan}});
        break;
      }
    }
  }
  scenario["events"] = std::move(events);
  scenario["until"] = steps.empty() ? 0.0 : steps.back().start + steps.back().duration();
  scenario["seed"] = seed;
  // This sets every fan of the scenario, also those not stepped; with the standard steps they
  // start at 30 %.
  for (auto& fan : scenario["fans"]) fan["speed"] = steps.empty() ? 50.0 : steps.front().from;
  return scenario;
}

}  // namespace StepReport
