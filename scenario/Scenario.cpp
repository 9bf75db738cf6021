/*
 * Turns a scenario text into a checked Scenario or throws a ScenarioError. loadScenario and
 * demoScenario supply the text; parseScenario parses it, refuses unknown top-level keys, reads the
 * single settings, then the board's lists, and passes the filled value to checkTimeline. A setting
 * is assigned only when its key is present, so the struct's defaults stand for absent ones. The
 * order matters: the chip kind must be known before the events are read, and the registers before
 * the calibration byte.
 */
#include "scenario/Scenario.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "scenario/JsonText.h"
#include "scenario/RegisterMap.h"
#include "scenario/ScenarioActions.h"
#include "scenario/ScenarioEntries.h"
#include "scenario/ScenarioNode.h"
#include "scenario/SteeredValues.h"
#include "scenario/TimelineCheck.h"

namespace Sim {

namespace {

ChipKind readChip(ScenarioNode const& c) {
  if (auto const kind = c.oneOf<ChipKind>({{"model", ChipKind::model}, {"registers", ChipKind::registers}})) {
    return *kind;
  }
  c.fail(R"(must be "model" or "registers", not )" + describe(c.json()));
}

// The registers' contents at power-on: offsets as "0x..." or decimal keys.
std::map<std::uint32_t, std::uint8_t> readRegisters(ScenarioNode const& regs, std::string const& source) {
  regs.requireObject("an object of offset to byte");
  std::map<std::uint32_t, std::uint8_t> registers;
  for (auto const& [key, value] : regs.json().items()) {
    std::string const path = "registers." + key;
    std::optional<std::uint64_t> offset = ScenarioNode::parseHex(key, 0xFFFFFFFF);
    // all_of is true for an empty key, so the condition below tests for that separately; stoull
    // would throw its own exception on it.
    bool const decimal =
        std::all_of(key.begin(), key.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
    // Ten digits cannot overflow stoull but can exceed 32 bits: "4294967296" passes the length
    // test and is dropped by the range test after the conversion.
    if (!offset && !key.empty() && key.size() <= 10 && decimal) {
      offset = std::stoull(key);
      if (*offset > 0xFFFFFFFF) offset.reset();
    }
    if (!offset) {
      scenarioFail(source, path,
                   "the offset must be a decimal integer or a \"0x...\" string from 0 to 0xFFFFFFFF");
    }
    auto const byte = static_cast<std::uint8_t>(ScenarioNode(value, path, source).address(0xFF));
    // Two different JSON keys can name one register, such as "1258" and "0x4EA", so the parser's
    // check for repeated keys does not catch this; comparing the converted offsets does.
    if (!registers.emplace(static_cast<std::uint32_t>(*offset), byte).second) {
      scenarioFail(source, path, "register " + std::to_string(*offset) + " is given twice");
    }
  }
  return registers;
}

// The board's lists, each element read by read; a key names one element once.
void readBoard(ScenarioNode const& root, Scenario& s) {
  // An absent key leaves its list empty. The elements are read in file order, and the first bad
  // one ends the parse by throwing.
  auto array = [&](char const* key, auto read) {
    if (!root.has(key)) return;
    ScenarioNode const a = root.member(key);
    if (!a.json().is_array()) a.fail("must be an array, not " + describe(a.json()));
    for (std::size_t i = 0; i < a.json().size(); ++i) read(a.element(i));
  };
  array("fans", [&](ScenarioNode const& n) {
    s.fans.push_back(readFan(n));
    // The new fan is already at the back, so the loop stops one short of it and compares it with
    // the earlier ones only. The sensors and LED blocks below follow the same pattern, with input
    // and name as their identity.
    for (std::size_t i = 0; i + 1 < s.fans.size(); ++i) {
      if (s.fans[i].id == s.fans.back().id)
        n.member("id").fail("fan id " + std::to_string(s.fans[i].id) + " is given twice");
    }
  });
  array("sensors", [&](ScenarioNode const& n) {
    s.sensors.push_back(readSensor(n));
    for (std::size_t i = 0; i + 1 < s.sensors.size(); ++i) {
      if (s.sensors[i].input == s.sensors.back().input) {
        n.member("input").fail("input " + std::to_string(s.sensors[i].input) + " is given twice");
      }
    }
  });
  array("leds", [&](ScenarioNode const& n) {
    s.leds.push_back(readLed(n));
    for (std::size_t i = 0; i + 1 < s.leds.size(); ++i) {
      if (s.leds[i].name == s.leds.back().name)
        n.member("name").fail("LED block \"" + s.leds[i].name + "\" is given twice");
    }
  });
  // Bus faults have no identity, so several rules may cover the same registers. The false refuses
  // "none", which has nothing to clear at the start.
  array("busFaults", [&](ScenarioNode const& n) { s.busFaults.push_back(readBusFault(n, false)); });
  array("events", [&](ScenarioNode const& n) { s.events.push_back(readEvent(n, s.chip)); });
}

}  // namespace

// Gives the spelling the scenario file uses, so raise becomes "throw". The "?" is reached only by
// a value outside the enumeration.
char const* busFaultName(BusFaultKind kind) {
  switch (kind) {
    case BusFaultKind::none: return "none";
    case BusFaultKind::fail: return "fail";
    case BusFaultKind::raise: return "throw";
    case BusFaultKind::stuck: return "stuck";
  }
  return "?";
}

char const* busAccessName(BusAccess access) {
  switch (access) {
    case BusAccess::any: return "any";
    case BusAccess::read: return "read";
    case BusAccess::write: return "write";
    case BusAccess::aux: return "aux";
  }
  return "?";
}

char const* faultName(FaultKind kind) {
  switch (kind) {
    case FaultKind::none: return "none";
    case FaultKind::stall: return "stall";
    case FaultKind::open: return "open";
    case FaultKind::shortCircuit: return "short";
  }
  return "?";
}

Scenario parseScenario(std::string const& text, std::string const& source) {
  Json const j = parseJsonText(text, source);
  if (!j.is_object())
    throw ScenarioError(source + ": the scenario must be a JSON object, not " + describe(j));
  ScenarioNode const root(j, "", source);
  root.onlyKeys({"cell", "chip", "opMode", "until", "registers", "fans", "sensors", "leds", "events",
                 "calibration", "seed", "busFaults"});

  Scenario s;
  s.source = source;
  if (j.contains("cell")) s.cell = static_cast<unsigned>(root.member("cell").integer(0, 65535));
  if (j.contains("chip")) s.chip = readChip(root.member("chip"));
  if (j.contains("opMode")) s.opMode = readOpMode(root.member("opMode"));
  if (j.contains("until")) s.until = root.member("until").number(0, kInf);
  if (j.contains("seed")) s.seed = root.member("seed").integer(0, std::numeric_limits<std::uint64_t>::max());
  if (j.contains("registers")) s.registers = readRegisters(root.member("registers"), source);
  if (j.contains("calibration")) {
    // Both keys would set the same byte, so giving both is refused even when the values agree.
    // This needs the registers to have been read already.
    if (s.registers.count(RegisterMap::kCalibration)) {
      scenarioFail(source, "calibration", "conflicts with the calibration register 1258 given in registers");
    }
    s.calibration = static_cast<std::uint8_t>(root.member("calibration").address(0xFF));
  }
  readBoard(root, s);
  // Must come last, since events can only be checked against a complete board.
  checkTimeline(s);
  return s;
}

Scenario loadScenario(std::string const& path) {
  std::error_code error;
  // The error_code overload does not throw. A path that does not exist gives false here and is
  // reported by the failed open below; a folder needs its own test because some platforms let a
  // stream open one.
  if (std::filesystem::is_directory(path, error)) {
    throw ScenarioError(path + ": cannot read the scenario file: a folder");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ScenarioError(path + ": cannot open the scenario file");
  std::ostringstream text;
  // An empty file sets the failbit of text, not of in, so it goes on to the parser as an empty
  // text.
  text << in.rdbuf();
  if (in.bad()) throw ScenarioError(path + ": cannot read the scenario file");
  return parseScenario(text.str(), path);
}

Scenario demoScenario() { return parseScenario(demoScenarioText(), "built-in demo board"); }

}  // namespace Sim
