#include "sim/StartReport.h"

#include <cstdio>
#include <iostream>

#include "sim/ScenarioWarnings.h"

namespace Sim {

namespace {

using Line = EventLog::Line;

Line pin(std::uint32_t offset) { return offset == kNoPin ? Line(nullptr) : Line(offset); }

template <class T>
Line optional(std::optional<T> const& v) {
  return v ? Line(*v) : Line(nullptr);
}

Line fanLine(FanEntry const& f, bool model) {
  Line l;
  l["id"] = f.id;
  l["group"] = f.group;
  l["label"] = f.label;
  l["maxRpm"] = f.maxRpm;
  l["pulses"] = f.pulses;
  l["speed"] = EventLog::number(f.speed);
  l["envConfig"] = f.envConfig;
  l["envStatus"] = f.envStatus;
  if (model) {
    l["fullRpm"] = f.physics.fullRpm ? EventLog::number(*f.physics.fullRpm) : Line(nullptr);
    l["stallDuty"] = EventLog::number(f.physics.stallDuty);
    l["minRpm"] = EventLog::number(f.physics.minRpm);
    l["tauUp"] = EventLog::number(f.physics.tauUp);
    l["tauDown"] = EventLog::number(f.physics.tauDown);
    l["noise"] = EventLog::number(f.physics.noise);
  }
  return l;
}

Line sensorLine(SensorEntry const& s, bool model) {
  Line l;
  l["input"] = s.input;
  l["label"] = s.label;
  l["offset"] = EventLog::number(s.offset);
  l["envConfig"] = s.envConfig;
  l["envStatus"] = s.envStatus;
  if (model) {
    auto const& p = s.physics;
    l["ambient"] = EventLog::number(p.ambient);
    l["load"] = EventLog::number(p.load);
    l["capacity"] = EventLog::number(p.capacity);
    l["cooling"] = EventLog::number(p.cooling);
    l["still"] = EventLog::number(p.still);
    l["start"] = p.start ? EventLog::number(*p.start) : Line(nullptr);
    l["fans"] = optional(p.fans);
  }
  return l;
}

Line ledLine(LedEntry const& b) {
  Line l;
  l["name"] = b.name;
  l["red"] = pin(b.red);
  l["green"] = pin(b.green);
  l["greenLit"] = b.light.greenLit;
  l["redLit"] = b.light.redLit;
  l["redGreenLit"] = b.light.redGreenLit;
  l["flashPeriod"] = EventLog::number(b.light.flashPeriod);
  return l;
}

}  // namespace

Line boardDescription(Scenario const& s, double until) {
  bool const model = s.chip == ChipKind::model;
  Line l;
  l["source"] = s.source;
  l["cell"] = s.cell;
  l["chip"] = model ? "model" : "registers";
  l["opMode"] = s.opMode;
  l["until"] = EventLog::number(until);
  Line registers = Line::object();
  for (auto const& [offset, value] : s.registers) {
    char key[16];
    std::snprintf(key, sizeof key, "0x%X", offset);
    registers[key] = value;
  }
  l["registers"] = registers;
  l["calibration"] = s.calibration;
  if (model) l["seed"] = s.seed;
  l["fans"] = Line::array();
  for (auto const& f : s.fans) l["fans"].push_back(fanLine(f, model));
  l["sensors"] = Line::array();
  for (auto const& x : s.sensors) l["sensors"].push_back(sensorLine(x, model));
  l["leds"] = Line::array();
  for (auto const& b : s.leds) l["leds"].push_back(ledLine(b));
  l["events"] = s.events.size();
  return l;
}

void reportStart(EventLog& log, Scenario const& scenario, double until, bool untilGiven) {
  if (log.enabled()) {
    Line line = EventLog::line("board");
    line.update(boardDescription(scenario, until));
    log.write(line);
  }
  for (auto const& w : scenarioWarnings(scenario, untilGiven)) {
    std::cerr << "sb820-sim: warning: " << w.where << ": " << w.what << '\n';
    if (log.enabled()) {
      Line line = EventLog::line("warning");
      line["where"] = w.where;
      line["msg"] = w.what;
      log.write(line);
    }
  }
}

}  // namespace Sim
