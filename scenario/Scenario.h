// Sim::Scenario: a board description and its timeline, as sb820-sim reads it
// from a scenario file (JSON). A plain value, free of the framework: the
// simulator builds its records and its chip from it, and tests can check the
// reader on its own.
#pragma once
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "scenario/RegisterMap.h"
#include "scenario/SensorPhysics.h"

namespace Sim {

enum class ChipKind { model, registers };

// A fan's physics on the model chip. The rotor follows the duty of its group
// with a first-order lag through a fan curve: stopped below stallDuty, minRpm
// at it, rising linearly to fullRpm at full duty.
struct FanPhysics {
  std::optional<double> fullRpm;  // rpm at full duty; the fan's maxRpm when absent
  double stallDuty = 15.0;        // percent of full duty below which the rotor stops
  double minRpm = 0.0;            // rpm at the stall duty (a fan that jumps to a minimum speed)
  double tauUp = 1.5;             // seconds, speeding up
  double tauDown = 3.0;           // seconds, slowing down
  double noise = 0.3;             // tach noise, standard deviation in percent of rpm
};

struct FanEntry {
  unsigned id = 0;     // FanId, 0 to 255
  unsigned group = 0;  // configGroupId, 0 to 255
  std::string label;   // what the summary and the plot call it; "fan <id>" by default
  std::uint32_t maxRpm = 10000;
  unsigned pulses = 2;  // tachPulsesPerRevolution, 0 to 255
  double speed = 50.0;  // requested percent in the environment configuration
  bool envConfig = true;
  bool envStatus = true;
  FanPhysics physics;
};

struct SensorEntry {
  unsigned input = 0;  // Sb820TempInput, 0 to 255
  std::string label;   // what the summary and the plot call it; "input <input>" by default
  double offset = 0.0;
  bool envConfig = true;
  bool envStatus = true;
  SensorPhysics physics;
};

struct LightEntry {
  bool greenLit = false;
  bool redLit = false;
  bool redGreenLit = false;
  double flashPeriod = 0.0;
};

struct LedEntry {
  std::string name;
  std::uint32_t red = kNoPin;
  std::uint32_t green = kNoPin;
  LightEntry light;
};

enum class Action {
  speed,
  opMode,
  addFan,
  replaceFan,
  removeFan,
  addSensor,
  replaceSensor,
  removeSensor,
  offset,
  addLed,
  replaceLed,
  removeLed,
  light,
  poke,
  fault,
  busFault
};
char const* actionName(Action action);

enum class FaultKind { none, stall, open, shortCircuit };
char const* faultName(FaultKind kind);

struct SpeedArg {
  unsigned fan = 0;
  double value = 0.0;
};
struct OpModeArg {
  std::uint32_t value = 0;
};
struct FanRef {
  unsigned id = 0;
};
struct SensorRef {
  unsigned input = 0;
};
struct LedRef {
  std::string name;
};
struct OffsetArg {
  unsigned sensor = 0;
  double value = 0.0;
};
struct LightArg {
  std::string led;
  LightEntry light;
};
struct PokeArg {
  std::uint32_t offset = 0;
  std::uint8_t value = 0;
};
struct FaultArg {
  bool onFan = true;  // else a sensor
  unsigned target = 0;
  FaultKind kind = FaultKind::none;
};

// A fault of the bus between the agent and the chip (see sim/BusFaults.h):
// the register accesses it matches fail (the access returns false and has no
// effect), throw, or, for reads, deliver a stuck byte; at a rate, for a
// while or for good. "none" (timeline only) clears every rule.
enum class BusFaultKind { none, fail, raise, stuck };
char const* busFaultName(BusFaultKind kind);
enum class BusAccess { any, read, write, aux };
char const* busAccessName(BusAccess access);

struct BusFaultEntry {
  BusFaultKind kind = BusFaultKind::fail;
  BusAccess access = BusAccess::any;  // a stuck byte is for reads only
  std::uint32_t first = 0;            // offsets first to last, both included
  std::uint32_t last = 0xFFFFFFFF;
  double rate = 1.0;       // the share of matching accesses faulted, drawn from the seed
  std::uint8_t value = 0;  // the stuck byte
  double duration = std::numeric_limits<double>::infinity();  // seconds from when the rule is set
};

using EventArg = std::variant<SpeedArg, OpModeArg, FanEntry, FanRef, SensorEntry, SensorRef, OffsetArg,
                              LedEntry, LedRef, LightArg, PokeArg, FaultArg, BusFaultEntry>;

struct Event {
  double at = 0.0;
  Action action = Action::speed;
  EventArg arg;
  // An object argument as the file gave it (JSON text), so that the log's
  // action line can carry its keys beyond those of arg (the model chip's own).
  std::string given;
};

struct Scenario {
  std::string source;  // the file name, for messages
  unsigned cell = 0;
  ChipKind chip = ChipKind::model;
  std::uint32_t opMode = 0;
  double until = 60.0;
  std::map<std::uint32_t, std::uint8_t> registers;
  std::uint8_t calibration = 0;  // the byte at RegisterMap::kCalibration, unless registers names it
  std::uint64_t seed = 1;        // the model's tach noise
  std::vector<FanEntry> fans;
  std::vector<SensorEntry> sensors;
  std::vector<LedEntry> leds;
  std::vector<BusFaultEntry> busFaults;  // in effect from the start
  std::vector<Event> events;             // in file order
};

// A scenario, or a value from outside, refused. Its text names the source
// and the place ("demo.json: line 3, column 1: syntax error") or the key
// path and the reason ("demo.json: fans[1].group: must be ..."); for a
// refused value the path and the reason are kept apart as well, so that a
// caller that words its own message (a bridge naming a key and a field)
// takes them as they are.
class ScenarioError : public std::runtime_error {
 public:
  // A message as it stands, naming no key path.
  explicit ScenarioError(std::string const& message) : std::runtime_error(message), reason_(message) {}
  // A value refused: "source: path: reason", or "source: reason" for the
  // empty path (the value a source gave as a whole).
  ScenarioError(std::string const& source, std::string path, std::string reason)
      : std::runtime_error(source + ": " + (path.empty() ? "" : path + ": ") + reason),
        path_(std::move(path)),
        reason_(std::move(reason)) {}

  std::string const& path() const { return path_; }
  std::string const& reason() const { return reason_; }

 private:
  std::string path_;
  std::string reason_;
};

// The parsed scenario is a plain value, free of the framework: the simulator
// builds its records and its chip from it, and tests can check the parser on
// its own. parseScenario validates everything before anything runs: types,
// ranges, unknown keys, and the timeline against the board (an event may only
// name a fan, sensor or LED block that exists at its time, except that a
// removed fan's request record and a removed fan's or sensor's hardware stay
// within reach of speed and fault events). Every failure is a
// ScenarioError whose text names the file and either the line and column (a
// syntax error) or the key path such as "fans[1].group" (a wrong value).
//
// Parses and validates a scenario text; source names it in messages.
Scenario parseScenario(std::string const& text, std::string const& source);
// One action as a steering request gives it: the argument (JSON text) of
// the action named, read with exactly the checks of a timeline event's
// argument, so that a message names source and the field ("request:
// speed.value: ..."). Whether the board has the fan or LED block now is the
// caller's to check; at is left 0.
Event parseAction(std::string const& action, std::string const& argument, ChipKind chip,
                  std::string const& source);
// Reads and parses a scenario file.
Scenario loadScenario(std::string const& path);
// The built-in demo board (the same text as examples/demo.json).
Scenario demoScenario();
std::string const& demoScenarioText();

}  // namespace Sim
