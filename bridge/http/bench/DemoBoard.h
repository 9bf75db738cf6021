// The demo board as its /metrics shows it a minute into a run: four fans
// (one per control group), three temperature inputs, two LED blocks, every
// status published and the model chip's values there. Shared by the
// benchmarks and the scrape count, so that both render the same text.
#pragma once
#include <string>

#include "bridge/http/BoardSnapshot.h"

namespace Http::Bench {

inline BoardSnapshot demoBoard(unsigned cell = 0) {
  BoardSnapshot b;
  b.cell = cell;
  b.source = "built-in demo board";
  b.chip = "model";
  b.time = 61.250398572;
  b.accesses = {1530, 1347, 4};
  for (unsigned id = 1; id <= 4; ++id) {
    FanSnapshot f;
    f.id = id;
    f.group = id;
    f.label = "fan " + std::to_string(id);
    f.maxRpm = 10000;
    f.request = 80;
    f.target = 80;
    f.pwm = 197;
    f.rpm = 8003.27979937056 + id;
    f.speed = 80.0329858027383;
    f.health = 1;
    f.polls = 30;
    b.fans.push_back(f);
  }
  char const* const labels[] = {"inlet", "hot spot", "outlet"};
  for (unsigned input = 0; input < 3; ++input) {
    SensorSnapshot s;
    s.input = input;
    s.label = labels[input];
    s.board = 40.1259730125 + input;
    s.temperature = 39.75;
    s.maximum = 44.5;
    s.maximumTime = 12.0;
    s.health = 1;
    s.readings = 61;
    b.sensors.push_back(s);
  }
  for (char const* name : {"status", "fault"}) {
    LedSnapshot l;
    l.name = name;
    l.hasRed = true;
    l.hasGreen = std::string(name) == "status";
    l.greenLit = l.hasGreen;
    l.settingGreen = l.hasGreen;
    l.flashPeriod = l.hasGreen ? 1.0 : 0.0;
    b.leds.push_back(l);
  }
  return b;
}

// The values a board changes between two scrapes: its time, every rotor
// and node temperature, the counters.
inline void advance(BoardSnapshot& b, unsigned step) {
  b.time += 1.000012417;
  b.accesses.reads += 13;
  b.accesses.writes += 9;
  for (FanSnapshot& f : b.fans) {
    *f.rpm += 0.0193117 * (step % 7 + 1);
    *f.speed = *f.rpm / 100.0;
    f.polls += step % 2;
  }
  for (SensorSnapshot& s : b.sensors) {
    *s.board += 0.00127;
    *s.temperature += 0.25;
    ++s.readings;
  }
}

}  // namespace Http::Bench
