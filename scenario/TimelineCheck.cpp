#include "scenario/TimelineCheck.h"

#include <algorithm>
#include <numeric>
#include <set>
#include <sstream>

#include "scenario/ScenarioNode.h"

namespace Sim {

namespace {

// Board state while the timeline is checked against it. A removed fan or
// sensor leaves the configuration only: its hardware stays on the board (it
// can still fail) and a fan's request record stays where the platform keeps
// it (it can still be changed).
class BoardCheck {
 public:
  explicit BoardCheck(Scenario const& s) : source_(s.source) {
    for (auto const& f : s.fans) fanIs(f);
    for (auto const& x : s.sensors) sensorIs(x);
    for (auto const& l : s.leds) leds_.insert(l.name);
  }

  // Checks event number index and brings the board past it.
  void check(std::size_t index, Event const& e) {
    path_ = "events[" + std::to_string(index) + "]." + actionName(e.action);
    at_ = e.at;
    switch (e.action) {
      case Action::speed: speed(std::get<SpeedArg>(e.arg)); break;
      case Action::addFan: addFan(std::get<FanEntry>(e.arg)); break;
      case Action::replaceFan: replaceFan(std::get<FanEntry>(e.arg)); break;
      case Action::removeFan: removeFan(std::get<FanRef>(e.arg)); break;
      case Action::addSensor: addSensor(std::get<SensorEntry>(e.arg)); break;
      case Action::replaceSensor: replaceSensor(std::get<SensorEntry>(e.arg)); break;
      case Action::removeSensor: removeSensor(std::get<SensorRef>(e.arg)); break;
      case Action::offset: needSensor(std::get<OffsetArg>(e.arg).sensor); break;
      case Action::addLed: addLed(std::get<LedEntry>(e.arg)); break;
      case Action::replaceLed: needLed(std::get<LedEntry>(e.arg).name); break;
      case Action::removeLed: removeLed(std::get<LedRef>(e.arg)); break;
      case Action::light: needLed(std::get<LightArg>(e.arg).led); break;
      case Action::fault: fault(std::get<FaultArg>(e.arg)); break;
      case Action::opMode:
      case Action::poke:
      case Action::busFault: break;
    }
  }

 private:
  [[noreturn]] void bad(std::string const& what) const {
    std::ostringstream at;
    at << what << " at " << at_ << " s";
    scenarioFail(source_, path_, at.str());
  }
  void needFan(unsigned id) const {
    if (!fans_.count(id)) bad("there is no fan " + std::to_string(id));
  }
  void needSensor(unsigned input) const {
    if (!sensors_.count(input)) bad("there is no sensor on input " + std::to_string(input));
  }
  void needLed(std::string const& name) const {
    if (!leds_.count(name)) bad("there is no LED block \"" + name + "\"");
  }

  void fanIs(FanEntry const& f) {
    fans_.insert(f.id);
    fanHardware_.insert(f.id);
    if (f.envConfig) fanRequests_.insert(f.id);
  }
  void sensorIs(SensorEntry const& x) {
    sensors_.insert(x.input);
    sensorHardware_.insert(x.input);
  }

  // A removed fan's request record can still be changed; one never made cannot.
  void speed(SpeedArg const& a) const {
    if (!fanHardware_.count(a.fan)) needFan(a.fan);
    if (!fanRequests_.count(a.fan)) bad("fan " + std::to_string(a.fan) + " has no environment configuration");
  }
  void addFan(FanEntry const& f) {
    if (fans_.count(f.id)) bad("fan " + std::to_string(f.id) + " exists already (use replaceFan)");
    fanIs(f);
  }
  void replaceFan(FanEntry const& f) {
    needFan(f.id);
    fanIs(f);
  }
  void removeFan(FanRef const& f) {
    needFan(f.id);
    fans_.erase(f.id);
  }
  void addSensor(SensorEntry const& x) {
    if (sensors_.count(x.input))
      bad("input " + std::to_string(x.input) + " has a sensor already (use replaceSensor)");
    sensorIs(x);
  }
  void replaceSensor(SensorEntry const& x) {
    needSensor(x.input);
    sensorIs(x);
  }
  void removeSensor(SensorRef const& x) {
    needSensor(x.input);
    sensors_.erase(x.input);
  }
  void addLed(LedEntry const& l) {
    if (leds_.count(l.name)) bad("LED block \"" + l.name + "\" exists already (use replaceLed)");
    leds_.insert(l.name);
  }
  void removeLed(LedRef const& l) {
    needLed(l.name);
    leds_.erase(l.name);
  }
  // Hardware stays on the board when its record is removed: it can still fail.
  void fault(FaultArg const& f) const {
    if (f.onFan && !fanHardware_.count(f.target)) needFan(f.target);
    if (!f.onFan && !sensorHardware_.count(f.target)) needSensor(f.target);
  }

  std::string const& source_;
  std::set<unsigned> fans_;         // in the configuration
  std::set<unsigned> fanHardware_;  // ever on the board
  std::set<unsigned> fanRequests_;  // with an environment configuration made for them
  std::set<unsigned> sensors_;
  std::set<unsigned> sensorHardware_;
  std::set<std::string> leds_;
  std::string path_;  // of the event being checked
  double at_ = 0;
};

}  // namespace

void checkTimeline(Scenario const& s) {
  std::vector<std::size_t> order(s.events.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return s.events[a].at < s.events[b].at; });
  BoardCheck board(s);
  for (std::size_t i : order) board.check(i, s.events[i]);
}

}  // namespace Sim
