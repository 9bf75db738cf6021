/*
 * Compares the running scenario with the next one and lists the events that lead from the first to
 * the second, with a sentence for each change. Entries are matched by fan id, sensor input or LED
 * name. Removals come first, then the additions and changes of fans, sensors and LED blocks, then
 * the mode. A different cell yields a refusal and no event, while the other changes are still
 * returned.
 */
#include "runner/BoardChanges.h"

#include <algorithm>
#include <sstream>

namespace Runner {

namespace {

using Sim::Action;
using Sim::Event;

Event event(Action action, Sim::EventArg arg) {
  Event e;
  e.action = action;
  e.arg = std::move(arg);
  return e;
}

// Covers what forces a fan to be removed and added again. Speed, label and physics are left out
// because fanChanged has lighter events for them; a field moved in here would cost a full new
// setup on each change.
bool sameRecord(Sim::FanEntry const& a, Sim::FanEntry const& b) {
  return a.group == b.group && a.maxRpm == b.maxRpm && a.pulses == b.pulses && a.envConfig == b.envConfig &&
         a.envStatus == b.envStatus;
}
bool samePhysics(Sim::FanPhysics const& a, Sim::FanPhysics const& b) {
  return a.fullRpm == b.fullRpm && a.stallDuty == b.stallDuty && a.minRpm == b.minRpm && a.tauUp == b.tauUp &&
         a.tauDown == b.tauDown && a.noise == b.noise;
}
bool sameRecord(Sim::SensorEntry const& a, Sim::SensorEntry const& b) {
  return a.envConfig == b.envConfig && a.envStatus == b.envStatus;
}
bool samePhysics(Sim::SensorPhysics const& a, Sim::SensorPhysics const& b) {
  return a.ambient == b.ambient && a.load == b.load && a.capacity == b.capacity && a.cooling == b.cooling &&
         a.still == b.still && a.start == b.start && a.fans == b.fans;
}
bool sameLight(Sim::LightEntry const& a, Sim::LightEntry const& b) {
  return a.greenLit == b.greenLit && a.redLit == b.redLit && a.redGreenLit == b.redGreenLit &&
         a.flashPeriod == b.flashPeriod;
}

// Finds the first entry whose given member equals key, or null. The pointer leads into the
// scenario's own vector, so it holds only while that vector is unchanged.
template <class Entry, class Key>
Entry const* find(std::vector<Entry> const& entries, Key key, Key Entry::*member) {
  auto const it =
      std::find_if(entries.begin(), entries.end(), [&](Entry const& e) { return e.*member == key; });
  return it == entries.end() ? nullptr : &*it;
}

// Collects the result of one comparison in out_. It keeps references to both scenarios, which must
// outlive it.
class Diff {
 public:
  Diff(Sim::Scenario const& running, Sim::Scenario const& next) : was_(running), next_(next) {}

  // Works for one call only, as it moves out_ away at the end. A fan whose id goes from 2 to 5
  // counts as two fans: removeFan 2 comes from the first loop, addFan 5 from fanChanged.
  BoardChanges changes() {
    for (auto const& f : was_.fans)
      if (!find(next_.fans, f.id, &Sim::FanEntry::id))
        remove(Action::removeFan, Sim::FanRef{f.id}, fan(f.id));
    for (auto const& s : was_.sensors) {
      if (!find(next_.sensors, s.input, &Sim::SensorEntry::input))
        remove(Action::removeSensor, Sim::SensorRef{s.input}, sensor(s.input));
    }
    for (auto const& l : was_.leds)
      if (!find(next_.leds, l.name, &Sim::LedEntry::name))
        remove(Action::removeLed, Sim::LedRef{l.name}, led(l));
    for (auto const& f : next_.fans) fanChanged(f);
    for (auto const& s : next_.sensors) sensorChanged(s);
    for (auto const& l : next_.leds) ledChanged(l);
    if (was_.opMode != next_.opMode) {
      change(event(Action::opMode, Sim::OpModeArg{next_.opMode}),
             "operational mode " + std::to_string(next_.opMode));
    }
    // The refusal names both cells: the one asked for and the one that stays in use.
    if (was_.cell != next_.cell) {
      out_.refused.push_back("cell " + std::to_string(next_.cell) + ": the agent serves cell " +
                             std::to_string(was_.cell) + " until the runner is restarted");
    }
    return std::move(out_);
  }

 private:
  static std::string fan(unsigned id) { return "fan " + std::to_string(id); }
  static std::string sensor(unsigned input) { return "sensor " + std::to_string(input); }
  static std::string led(Sim::LedEntry const& l) { return "LED block \"" + l.name + "\""; }

  void remove(Action action, Sim::EventArg arg, std::string const& what) {
    out_.events.push_back(event(action, std::move(arg)));
    out_.said.push_back(what + " removed");
  }
  void change(Event e, std::string const& said) {
    out_.events.push_back(std::move(e));
    out_.said.push_back(said);
  }

  // Picks the smallest set of events for one fan. A new fan, or one whose record differs, gets
  // addFan with the whole entry, so the early return skips the finer checks. Otherwise speed and
  // replaceFan are tested separately, and one fan can yield both.
  void fanChanged(Sim::FanEntry const& f) {
    Sim::FanEntry const* const was = find(was_.fans, f.id, &Sim::FanEntry::id);
    if (!was) return change(event(Action::addFan, f), fan(f.id) + " added");
    if (!sameRecord(*was, f)) {
      // Pushed directly and not through remove(), so that the pair gives one sentence. Moving fan
      // 3 from group 1 to 2 yields removeFan and addFan but only "fan 3 set up anew", so events
      // and said do not pair up by index.
      out_.events.push_back(event(Action::removeFan, Sim::FanRef{f.id}));
      return change(event(Action::addFan, f), fan(f.id) + " set up anew");
    }
    // Without envConfig a new speed yields neither an event nor a sentence.
    if (was->speed != f.speed && f.envConfig) {
      // A stream writes 42.5 as it stands, where std::to_string would give 42.500000.
      std::ostringstream said;
      said << fan(f.id) << " asked for " << f.speed << " %";
      change(event(Action::speed, Sim::SpeedArg{f.id, f.speed}), said.str());
    }
    if (was->label != f.label || !samePhysics(was->physics, f.physics)) {
      change(event(Action::replaceFan, f), fan(f.id) + " replaced");
    }
  }

  // Same scheme as for fans, but the offset is sent whether or not the sensor has an envConfig.
  void sensorChanged(Sim::SensorEntry const& s) {
    Sim::SensorEntry const* const was = find(was_.sensors, s.input, &Sim::SensorEntry::input);
    if (!was) return change(event(Action::addSensor, s), sensor(s.input) + " added");
    if (!sameRecord(*was, s)) {
      out_.events.push_back(event(Action::removeSensor, Sim::SensorRef{s.input}));
      return change(event(Action::addSensor, s), sensor(s.input) + " set up anew");
    }
    if (was->offset != s.offset) {
      change(event(Action::offset, Sim::OffsetArg{s.input, s.offset}), sensor(s.input) + " offset changed");
    }
    if (was->label != s.label || !samePhysics(was->physics, s.physics)) {
      change(event(Action::replaceSensor, s), sensor(s.input) + " replaced");
    }
  }

  void ledChanged(Sim::LedEntry const& l) {
    Sim::LedEntry const* const was = find(was_.leds, l.name, &Sim::LedEntry::name);
    if (!was) return change(event(Action::addLed, l), led(l) + " added");
    // A change to red or green means a new setup, and addLed already carries the light setting. A
    // light event alone is enough only when both are unchanged.
    if (was->red != l.red || was->green != l.green) {
      out_.events.push_back(event(Action::removeLed, Sim::LedRef{l.name}));
      return change(event(Action::addLed, l), led(l) + " set up anew");
    }
    if (!sameLight(was->light, l.light)) {
      change(event(Action::light, Sim::LightArg{l.name, l.light}), led(l) + " light setting changed");
    }
  }

  Sim::Scenario const& was_;
  Sim::Scenario const& next_;
  BoardChanges out_;
};

}  // namespace

BoardChanges boardChanges(Sim::Scenario const& running, Sim::Scenario const& next) {
  return Diff(running, next).changes();
}

}  // namespace Runner
