/*
 * Describes each board as a JSON object and writes it key by key into that board's log, then sends
 * the scenario's warnings to standard error and the shared log. boardDescription assembles the
 * object from the fan, sensor and LED helpers; reportStart copies its top-level pairs into the
 * "board" line. The JSON type keeps insertion order, so the order of the assignments here is the
 * order of the keys in the log.
 */
#include "sim/StartReport.h"

#include <cstdio>
#include <iostream>

#include "published/NumberText.h"
#include "scenario/ScenarioWarnings.h"

namespace Sim {

namespace {

using Line = nlohmann::ordered_json;

// A number for the log: non-finite values become the log's strings.
Line number(double v) {
  // The JSON library dumps NaN and the infinities as null, which would read as a value not given.
  if (auto const word = Published::nonFiniteText(v)) return std::string(*word);
  return v;
}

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
  l["speed"] = number(f.speed);
  l["envConfig"] = f.envConfig;
  l["envStatus"] = f.envStatus;
  if (model) {
    // Not optional(), which would pass the number on without number()'s handling of non-finite
    // values.
    l["fullRpm"] = f.physics.fullRpm ? number(*f.physics.fullRpm) : Line(nullptr);
    l["stallDuty"] = number(f.physics.stallDuty);
    l["minRpm"] = number(f.physics.minRpm);
    l["tauUp"] = number(f.physics.tauUp);
    l["tauDown"] = number(f.physics.tauDown);
    l["noise"] = number(f.physics.noise);
  }
  return l;
}

Line sensorLine(SensorEntry const& s, bool model) {
  Line l;
  l["input"] = s.input;
  l["label"] = s.label;
  l["offset"] = number(s.offset);
  l["envConfig"] = s.envConfig;
  l["envStatus"] = s.envStatus;
  if (model) {
    auto const& p = s.physics;
    l["ambient"] = number(p.ambient);
    l["load"] = number(p.load);
    l["capacity"] = number(p.capacity);
    l["cooling"] = number(p.cooling);
    l["still"] = number(p.still);
    l["start"] = p.start ? number(*p.start) : Line(nullptr);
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
  l["flashPeriod"] = number(b.light.flashPeriod);
  return l;
}

}  // namespace

Line boardDescription(Scenario const& s, double until, unsigned index) {
  bool const model = s.chip == ChipKind::model;
  Line l;
  l["source"] = s.source;
  l["cell"] = s.cell + index;
  l["chip"] = model ? "model" : "registers";
  l["opMode"] = s.opMode;
  l["until"] = number(until);
  // A default Line is null; made an object here, a scenario without registers logs {} instead. The
  // arrays below are set up front for the same reason.
  Line registers = Line::object();
  for (auto const& [offset, value] : s.registers) {
    char key[16];
    // The key is text because JSON has no hexadecimal numbers: offset 1173 becomes "0x495".
    std::snprintf(key, sizeof key, "0x%X", offset);
    registers[key] = value;
  }
  l["registers"] = registers;
  l["calibration"] = s.calibration;
  // Each board of a rack gets its own seed: with seed 7, boards 0, 1 and 2 log 7, 8 and 9. The
  // register chip's line has no seed key.
  if (model) l["seed"] = s.seed + index;
  l["fans"] = Line::array();
  for (auto const& f : s.fans) l["fans"].push_back(fanLine(f, model));
  l["sensors"] = Line::array();
  for (auto const& x : s.sensors) l["sensors"].push_back(sensorLine(x, model));
  l["leds"] = Line::array();
  for (auto const& b : s.leds) l["leds"].push_back(ledLine(b));
  l["events"] = s.events.size();
  return l;
}

void reportStart(std::vector<EventLog*> const& boardLogs, EventLog& log, Scenario const& scenario,
                 double until, bool untilGiven) {
  bool const rack = boardLogs.size() > 1;
  for (unsigned i = 0; i < boardLogs.size(); ++i) {
    EventLog& boardLog = *boardLogs[i];
    if (!boardLog.enabled()) continue;
    Line const description = boardDescription(scenario, until, i);
    EventLog::Line line = boardLog.line("board");
    for (auto const& [key, value] : description.items()) {
      if (rack && key == "cell") continue;  // the board's log has written it
      // dump() throws on a string that is not valid UTF-8, so the source is taken from the
      // scenario and its JSON copy is never dumped.
      if (key == "source") {
        line.bytesKey(key, scenario.source);  // a file's name, bytes that need not be UTF-8
      } else {
        line.rawKey(key, value.dump());
      }
    }
  }
  // Outside the board loop, since all boards share one scenario: a rack of ten reports a warning
  // once. Standard error gets it even when the log is off.
  for (auto const& w : scenarioWarnings(scenario, untilGiven)) {
    std::cerr << "sb820-sim: warning: " << w.where << ": " << w.what << '\n';
    if (log.enabled()) {
      EventLog::Line line = log.line("warning");
      line["where"] = w.where;
      line["msg"] = w.what;
    }
  }
}

}  // namespace Sim
