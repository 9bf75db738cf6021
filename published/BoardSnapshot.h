// Published::BoardSnapshot: what one board publishes at one instant, as a
// plain value: the record every outward view reads (BoardFields.h says how
// each view shows each of its fields).
//
// The simulator takes it from the board's records, the chip and the status
// watch (at the end of a loop pass for the HTTP server, at every poll time
// for the CSV table, at the end for the summary); the state database's
// bridge fills the part one record holds (RecordValues.h). Nothing in it
// points back into the framework, so the HTTP server reads copies on its own
// threads. An empty optional is a value not there: a status never
// published, a record without its environment configuration, or what only
// the model chip knows when the board runs the plain register chip.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Published {

struct FanSnapshot {
  unsigned id = 0;
  unsigned group = 0;
  std::string label;
  bool configured = true;  // false: removed from the configuration, the hardware stays
  std::uint32_t maxRpm = 0;
  std::optional<double> request;  // requested speed, percent
  std::optional<double> target;   // the agent's target for the request, percent (kept after removal)
  std::optional<unsigned> pwm;    // the group's duty register, 0 to 255
  std::optional<double> rpm;      // the rotor's speed (model chip)
  std::optional<double> speed;    // published speed, percent
  // The status record's hwStatus (0 unknown, 1 working, 2 failed); empty
  // for a fan without a status record.
  std::optional<unsigned> health;
  std::uint64_t polls = 0;  // speeds published
};

struct SensorSnapshot {
  unsigned input = 0;
  std::string label;
  bool configured = true;
  double offset = 0.0;
  std::optional<double> board;        // the node's temperature (model chip)
  std::optional<double> temperature;  // published, degrees Celsius
  std::optional<double> maximum;
  std::optional<double> maximumTime;
  // The status record's hwStatus (0 unknown, 1 plausible, 2 implausible,
  // 3 failed); empty for a sensor without a status record.
  std::optional<unsigned> health;
  std::uint64_t readings = 0;
  std::uint64_t rejections = 0;  // passes judged implausible
};

struct LedSnapshot {
  std::string name;
  bool hasRed = false;
  bool hasGreen = false;
  bool redLit = false;  // what the pins show now
  bool greenLit = false;
  // The requested light setting.
  bool settingGreen = false;
  bool settingRed = false;
  bool settingRedGreen = false;
  double flashPeriod = 0.0;
};

struct AccessCounts {
  std::uint64_t reads = 0;
  std::uint64_t writes = 0;
  std::uint64_t auxWrites = 0;
};

struct BoardSnapshot {
  unsigned cell = 0;
  std::string source;  // the scenario's name
  std::string chip;    // "model" or "registers"
  double time = 0.0;   // Kiv::now() when taken
  double until = 0.0;
  bool realtime = false;
  bool running = true;  // false once the run has ended
  std::uint32_t opMode = 0;
  std::uint64_t callbackErrors = 0;
  AccessCounts accesses;
  std::vector<FanSnapshot> fans;        // by id
  std::vector<SensorSnapshot> sensors;  // by input
  std::vector<LedSnapshot> leds;        // by name
};

}  // namespace Published
