/*
 * Walks a scenario's timeline once and collects warnings, without changing the scenario. The
 * checker first takes in the starting fans, sensors and LED blocks, then applies the events in
 * time order to its own maps. Ignored keys and shared LED pins are reported while an entry is
 * applied, because they compare it with the state just before it. PWM groups are only marked as
 * touched and are judged later, once the start-up fans or all events of one time are in. The
 * lookups of replaced fans and sensors throw if the entry does not exist, so the scenario must
 * already satisfy checkTimeline.
 */
#include "scenario/ScenarioWarnings.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <map>
#include <numeric>
#include <set>
#include <sstream>

#include "scenario/AgentTarget.h"

namespace Sim {

namespace {

// Default stream formatting keeps six significant digits and drops trailing zeros, so 60.0 reads
// "60" and 12.5 reads "12.5".
std::string number(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

// The longest result, "0x" with eight digits and the terminator, takes 11 of the 16 bytes. 1280
// gives "0x500".
std::string hex(std::uint32_t offset) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", offset);
  return buf;
}

// The timeline as it unfolds: which fans, sensors and LED blocks exist, and
// each fan's request (kept, like the board's request record, after removal).
class Checker {
 public:
  Checker(Scenario const& scenario, bool untilGiven) : scenario_(scenario), untilGiven_(untilGiven) {}

  // Call once per Checker: it fills the maps and moves the warnings out at the end.
  std::vector<ScenarioWarning> run() {
    for (std::size_t i = 0; i < scenario_.fans.size(); ++i) {
      addFan(scenario_.fans[i]);
      // A later fan overwrites the mark, so a conflict between fans[0] and fans[2] on one group is
      // reported at fans[2].
      touched_[scenario_.fans[i].group] = "fans[" + std::to_string(i) + "]";
    }
    // Judges the starting fans by themselves and clears the marks, so a first event elsewhere does
    // not report them again.
    checkGroups();
    for (auto const& s : scenario_.sensors) sensors_[s.input] = s;
    for (std::size_t i = 0; i < scenario_.leds.size(); ++i)
      ledIs(scenario_.leds[i], "leds[" + std::to_string(i) + "]");

    // Events at one time run in file order; the groups are judged once all
    // of them have run, so that two requests changed together do not warn.
    std::vector<std::size_t> order(scenario_.events.size());
    // Sorting indices instead of events keeps each event's file position, which the warning's path
    // needs.
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return scenario_.events[a].at < scenario_.events[b].at;
    });
    for (std::size_t k = 0; k < order.size(); ++k) {
      std::size_t const i = order[k];
      Event const& e = scenario_.events[i];
      std::string const where = "events[" + std::to_string(i) + "]";
      // An event at exactly until is still applied.
      if (e.at > scenario_.until) {
        if (!untilGiven_) {
          warn(where, "at " + number(e.at) + " s, after the scenario's until of " + number(scenario_.until) +
                          " s: it is not applied");
        }
        // Skipping leaves no group unjudged: events at one time are all skipped or all applied,
        // and the last applied one has already seen a different time after it.
        continue;
      }
      apply(e, where + "." + actionName(e.action));
      bool const lastAtThisTime = k + 1 == order.size() || scenario_.events[order[k + 1]].at != e.at;
      if (lastAtThisTime) checkGroups();
    }
    // A member is not moved implicitly on return, so without std::move the list would be copied.
    return std::move(warnings_);
  }

 private:
  // agentRequest is fixed when the fan is added. A replacement changes entry alone, so the two can
  // disagree about envConfig.
  struct Fan {
    FanEntry entry;             // the current record
    bool agentRequest = false;  // the agent's set-up found a request record
  };

  void warn(std::string where, std::string what) { warnings_.push_back({std::move(where), std::move(what)}); }

  // Adding a fan again with envConfig resets its request to the entry's speed. Without envConfig
  // an older request stays in the map, but target() ignores it for this fan.
  void addFan(FanEntry const& f) {
    fans_[f.id] = Fan{f, f.envConfig};
    if (f.envConfig) requests_[f.id] = f.speed;
  }

  void apply(Event const& e, std::string const& where) {
    switch (e.action) {
      case Action::speed: {
        auto const& a = std::get<SpeedArg>(e.arg);
        requests_[a.fan] = a.value;
        // A removed fan's request is recorded too, but it touches no group, since no present fan
        // follows it.
        if (auto it = fans_.find(a.fan); it != fans_.end()) touched_[it->second.entry.group] = where;
        break;
      }
      case Action::addFan: {
        auto const& f = std::get<FanEntry>(e.arg);
        addFan(f);
        touched_[f.group] = where;
        break;
      }
      case Action::replaceFan: {
        auto const& f = std::get<FanEntry>(e.arg);
        Fan& fan = fans_.at(f.id);
        // Must run before the entry is overwritten below, because it compares the new values with
        // the old ones.
        ignoredFanKeys(fan, f, given(e), where);
        // The entry's speed counts only if no record exists yet, as for a fan added with envConfig
        // false and now replaced with it true.
        bool const firstRequestRecord = f.envConfig && !requests_.count(f.id);
        if (firstRequestRecord) requests_[f.id] = f.speed;
        fan.entry = f;
        // Only the new group is marked. The group the fan leaves merely loses a member, which
        // cannot create a disagreement; the same holds for removeFan.
        touched_[f.group] = where;
        break;
      }
      // The request stays in requests_ on purpose, so a later replacement or speed event meets the
      // same record.
      case Action::removeFan: fans_.erase(std::get<FanRef>(e.arg).id); break;
      case Action::addSensor: {
        auto const& s = std::get<SensorEntry>(e.arg);
        sensors_[s.input] = s;
        break;
      }
      case Action::replaceSensor: {
        auto const& s = std::get<SensorEntry>(e.arg);
        ignoredSensorKeys(sensors_.at(s.input), s, given(e), where);
        sensors_[s.input] = s;
        break;
      }
      case Action::removeSensor: sensors_.erase(std::get<SensorRef>(e.arg).input); break;
      case Action::addLed:
      case Action::replaceLed: ledIs(std::get<LedEntry>(e.arg), where); break;
      case Action::removeLed: leds_.erase(std::get<LedRef>(e.arg).name); break;
      default: break;
    }
  }

  // Returns the keys as written in the event. Text that does not parse to an object gives an empty
  // object, so no key counts as written and no ignored-key warning follows.
  static nlohmann::json given(Event const& e) {
    auto j = nlohmann::json::parse(e.given, nullptr, false);
    return j.is_object() ? j : nlohmann::json::object();
  }

  // A key warns only if it was written and its value differs. Testing the value alone would also
  // blame fields the author left out.
  void ignoredFanKeys(Fan const& fan, FanEntry const& f, nlohmann::json const& keys,
                      std::string const& where) {
    FanEntry const& was = fan.entry;
    auto const setUp = [&](char const* key, std::string const& kept, std::string const& asked) {
      // The parentheses make the first sum a std::string; key + " " would try to add two pointers.
      warn(where + "." + key, key + (" " + asked) +
                                  " is not taken by the agent, which keeps the set-up fan " +
                                  std::to_string(f.id) + " was made with (" + key + " " + kept +
                                  "); remove the fan and add it again to change it");
    };
    if (keys.contains("maxRpm") && f.maxRpm != was.maxRpm) {
      setUp("maxRpm", std::to_string(was.maxRpm), std::to_string(f.maxRpm));
    }
    if (keys.contains("pulses") && f.pulses != was.pulses) {
      setUp("pulses", std::to_string(was.pulses), std::to_string(f.pulses));
    }
    if (keys.contains("envConfig") && f.envConfig != was.envConfig) {
      setUp("envConfig", was.envConfig ? "true" : "false", f.envConfig ? "true" : "false");
    }
    if (keys.contains("envStatus") && f.envStatus != was.envStatus) {
      setUp("envStatus", was.envStatus ? "true" : "false", f.envStatus ? "true" : "false");
    }
    // Compares with the request in force, not the old entry: after a speed event to 80, a
    // replacement with speed 50 warns and names 80 %.
    auto const request = requests_.find(f.id);
    if (keys.contains("speed") && request != requests_.end() && request->second != f.speed) {
      warn(where + ".speed", "speed " + number(f.speed) +
                                 " is not taken: a replacement keeps the request in force (" +
                                 number(request->second) + " %); use a speed event to change it");
    }
  }

  void ignoredSensorKeys(SensorEntry const& was, SensorEntry const& s, nlohmann::json const& keys,
                         std::string const& where) {
    for (auto const& [key, asked, kept] : {std::tuple{"envConfig", s.envConfig, was.envConfig},
                                           std::tuple{"envStatus", s.envStatus, was.envStatus}}) {
      if (keys.contains(key) && asked != kept) {
        warn(where + "." + key, std::string(key) + " " + (asked ? "true" : "false") +
                                    " is not taken by the agent, which keeps the environment records input " +
                                    std::to_string(s.input) + " was set up with");
      }
    }
    // Any written start warns, even an equal one, since there is no current temperature here to
    // compare it with.
    if (scenario_.chip == ChipKind::model && keys.contains("start")) {
      warn(where + ".start",
           "a replaced sensor keeps the temperature its input has; start applies to a new sensor only");
    }
  }

  // Compares the block with the others before storing it, so each clashing pair is reported by the
  // later block.
  void ledIs(LedEntry const& b, std::string const& where) {
    for (auto const& [name, other] : leds_) {
      // The block's own earlier version is about to be overwritten and must not clash with it.
      if (name == b.name) continue;
      for (std::uint32_t pin : {b.red, b.green}) {
        // Without the kNoPin test, two blocks that both lack a green pin would seem to share one.
        if (pin != kNoPin && (pin == other.red || pin == other.green)) {
          warn(where, "LED block \"" + b.name + "\" drives pin register " + hex(pin) + ", as LED block \"" +
                          name + "\" does: each block's writes overwrite the other's light");
        }
      }
    }
    leds_[b.name] = b;
  }

  // What the agent aims the fan at: the request as it applies it, full speed
  // for a fan set up without a request record.
  double target(unsigned id, Fan const& fan) const {
    auto const request = requests_.find(id);
    // Having a record is not enough: a fan added without envConfig and replaced with it gains one,
    // yet still counts as running at full speed.
    if (!fan.agentRequest || request == requests_.end()) return kAgentFullSpeed;
    return agentTargetPercent(request->second);
  }

  // Looks only at groups marked since the last call. Fans are compared by target, so differing
  // requests that agentTargetPercent maps to one value do not warn.
  void checkGroups() {
    for (auto const& [group, where] : touched_) {
      std::set<double> targets;
      std::string asks;
      for (auto const& [id, fan] : fans_) {
        if (fan.entry.group != group) continue;
        targets.insert(target(id, fan));
        auto const request = requests_.find(id);
        // Shows the requests as made, not the targets, e.g. "fan 1 at 50 %, fan 2 at 80 %". The
        // map keeps them in id order.
        asks +=
            (asks.empty() ? "" : ", ") + std::string("fan ") + std::to_string(id) + " at " +
            (fan.agentRequest && request != requests_.end() ? number(request->second) + " %" : "no request");
      }
      if (targets.size() > 1) {
        warn(where, "fans on PWM group " + std::to_string(group) + " ask for different speeds (" + asks +
                        "): the group has one duty register, which takes the duty of whichever fan the agent "
                        "polled last");
      }
    }
    // A standing conflict is thus reported once and comes up again only when something touches the
    // group.
    touched_.clear();
  }

  // Held by reference, so the scenario must outlive the checker.
  Scenario const& scenario_;
  bool const untilGiven_;
  std::vector<ScenarioWarning> warnings_;
  std::map<unsigned, Fan> fans_;
  std::map<unsigned, double> requests_;
  std::map<unsigned, SensorEntry> sensors_;
  std::map<std::string, LedEntry> leds_;
  std::map<unsigned, std::string> touched_;  // groups changed since the last check, and by what
};

}  // namespace

std::vector<ScenarioWarning> scenarioWarnings(Scenario const& scenario, bool untilGiven) {
  return Checker(scenario, untilGiven).run();
}

}  // namespace Sim
