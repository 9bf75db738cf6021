/*
 * Reads fans, sensors, LED blocks and bus faults from JSON objects into plain structs. The readers
 * of whole entries refuse unknown keys first, then missing required ones, then overwrite a default
 * for each key that is present; a rule that ties two values together is tested once both are
 * known. The same readers serve the board's lists and the timeline's actions. They look at one
 * entry at a time, so repeated ids and references to other entries are not checked here.
 */
#include "scenario/ScenarioEntries.h"

#include <sstream>

#include "scenario/SteeredValues.h"

namespace Sim {

namespace {

// Record and physics keys lie side by side in the file, although FanEntry keeps the physics in a
// struct of its own. A key that readFan reads must also be listed here, or it is refused before it
// is reached.
std::vector<std::string> const kFanKeys = {"id",     "group",     "label",     "maxRpm",  "pulses",
                                           "speed",  "envConfig", "envStatus", "fullRpm", "stallDuty",
                                           "minRpm", "tauUp",     "tauDown",   "noise"};
std::vector<std::string> const kSensorKeys = {"input",     "label",   "offset", "envConfig",
                                              "envStatus", "ambient", "load",   "capacity",
                                              "cooling",   "still",   "start",  "fans"};
std::vector<std::string> const kLedKeys = {"name",   "red",         "green",      "greenLit",
                                           "redLit", "redGreenLit", "flashPeriod"};

// "offset" is a short form for an equal "first" and "last", and "for" fills the duration field.
std::vector<std::string> const kBusFaultKeys = {"kind", "access", "offset", "first",
                                                "last", "rate",   "value",  "for"};

}  // namespace

FanEntry readFan(ScenarioNode const& n) {
  n.requireObject("a fan object");
  n.onlyKeys(kFanKeys);
  n.require("id");
  n.require("group");
  FanEntry f;
  f.id = static_cast<unsigned>(n.member("id").integer(0, 255));
  f.group = static_cast<unsigned>(n.member("group").integer(0, 255));
  // The label falls back to the id, so the id has to be read first: {"id": 2, "group": 1} is
  // called "fan 2".
  f.label = n.has("label") ? n.member("label").string() : "fan " + std::to_string(f.id);
  // The record's own ranges: a maximum of 0 rpm or 0 pulses is the agent's to cope with.
  if (n.has("maxRpm")) f.maxRpm = static_cast<std::uint32_t>(n.member("maxRpm").integer(0, 0xFFFFFFFF));
  if (n.has("pulses")) f.pulses = static_cast<unsigned>(n.member("pulses").integer(0, 255));
  if (n.has("speed")) f.speed = readSpeedRequest(n.member("speed"));
  if (n.has("envConfig")) f.envConfig = n.member("envConfig").boolean();
  if (n.has("envStatus")) f.envStatus = n.member("envStatus").boolean();
  FanPhysics& p = f.physics;
  if (n.has("fullRpm")) p.fullRpm = n.member("fullRpm").number(1, 1e6);
  // Stopping at 99 leaves some width between the stall duty and full duty, over which the fan
  // curve rises.
  if (n.has("stallDuty")) p.stallDuty = n.member("stallDuty").number(0, 99);
  if (n.has("minRpm")) p.minRpm = n.member("minRpm").number(0, 1e6);
  // The time constants of the lag are kept above 0 in both directions.
  if (n.has("tauUp")) p.tauUp = n.member("tauUp").number(0.01, 1e4);
  if (n.has("tauDown")) p.tauDown = n.member("tauDown").number(0.01, 1e4);
  if (n.has("noise")) p.noise = n.member("noise").number(0, 20);
  // Waits until maxRpm, fullRpm and minRpm are all read, whatever their order in the file. With
  // the default maxRpm of 10000, a minRpm of 12000 is refused, but a fullRpm of 15000 makes it
  // valid. A minRpm left at its default 0 can never exceed full, so the key exists whenever the
  // failure below names it.
  double const full = p.fullRpm.value_or(f.maxRpm);
  if (p.minRpm > full) {
    std::ostringstream what;
    what << "must not exceed the rpm at full duty (" << full << ")";
    n.member("minRpm").fail(what.str());
  }
  return f;
}

SensorEntry readSensor(ScenarioNode const& n) {
  n.requireObject("a sensor object");
  n.onlyKeys(kSensorKeys);
  n.require("input");
  SensorEntry s;
  s.input = static_cast<unsigned>(n.member("input").integer(0, 255));
  s.label = n.has("label") ? n.member("label").string() : "input " + std::to_string(s.input);
  if (n.has("offset")) s.offset = readSensorOffset(n.member("offset"));
  if (n.has("envConfig")) s.envConfig = n.member("envConfig").boolean();
  if (n.has("envStatus")) s.envStatus = n.member("envStatus").boolean();
  SensorPhysics& p = s.physics;
  if (n.has("ambient")) p.ambient = n.member("ambient").number(-100, 200);
  if (n.has("load")) p.load = n.member("load").number(0, 1e6);
  if (n.has("capacity")) p.capacity = n.member("capacity").number(0.01, 1e9);
  if (n.has("cooling")) p.cooling = n.member("cooling").number(0, 1e6);
  if (n.has("still")) p.still = n.member("still").number(0, 1e6);
  if (n.has("start")) p.start = n.member("start").number(-273, 1000);
  // Tests the resulting values, whether given or default, because either one above 0 is enough:
  // still 0 is fine beside a positive cooling. The failure names the whole sensor, as either key
  // could put it right.
  if (p.still <= 0 && p.cooling <= 0) n.fail("a thermal node needs still or cooling above 0");
  if (n.has("fans")) {
    ScenarioNode const fans = n.member("fans");
    if (!fans.json().is_array()) fans.fail("must be an array of fan ids, not " + describe(fans.json()));
    // Sets the list even when the array is empty, so that "fans": [] stays an explicit empty list
    // and is not taken for an absent key.
    p.fans.emplace();
    for (std::size_t i = 0; i < fans.json().size(); ++i) {
      p.fans->push_back(static_cast<unsigned>(fans.element(i).integer(0, 255)));
    }
  }
  return s;
}

// Reads only the light's own keys and does not refuse others, because the object also holds an LED
// block's name and pins or a light action's "led". The callers must check the keys first.
LightEntry readLight(ScenarioNode const& n) {
  LightEntry l;
  if (n.has("greenLit")) l.greenLit = n.member("greenLit").boolean();
  if (n.has("redLit")) l.redLit = n.member("redLit").boolean();
  if (n.has("redGreenLit")) l.redGreenLit = n.member("redGreenLit").boolean();
  if (n.has("flashPeriod")) l.flashPeriod = readFlashPeriod(n.member("flashPeriod"));
  return l;
}

LedEntry readLed(ScenarioNode const& n) {
  n.requireObject("an LED object");
  n.onlyKeys(kLedKeys);
  n.require("name");
  LedEntry l;
  l.name = n.member("name").string();
  // A colour without a pin keeps kNoPin from LedEntry, so a block with only one of the two is
  // valid.
  if (n.has("red")) l.red = static_cast<std::uint32_t>(n.member("red").address(0xFFFFFFFF));
  if (n.has("green")) l.green = static_cast<std::uint32_t>(n.member("green").address(0xFFFFFFFF));
  l.light = readLight(n);
  return l;
}

namespace {

// A rule's kind; "none" (clear every rule) only where clearing is allowed.
BusFaultKind readBusFaultKind(ScenarioNode const& kind, bool clearing) {
  auto const k = kind.oneOf<BusFaultKind>({{"fail", BusFaultKind::fail},
                                           {"throw", BusFaultKind::raise},
                                           {"stuck", BusFaultKind::stuck},
                                           {"none", BusFaultKind::none}});
  // "none" is always recognised but accepted only when clearing; otherwise it falls through to the
  // failure, whose list of kinds then leaves it out.
  if (k && (*k != BusFaultKind::none || clearing)) return *k;
  kind.fail(std::string(R"(must be "fail", "throw")") +
            (clearing ? R"(, "stuck" or "none")" : " or \"stuck\"") + ", not " + describe(kind.json()));
}

BusAccess readBusAccess(ScenarioNode const& a) {
  if (auto const access = a.oneOf<BusAccess>({{"any", BusAccess::any},
                                              {"read", BusAccess::read},
                                              {"write", BusAccess::write},
                                              {"aux", BusAccess::aux}})) {
    return *access;
  }
  a.fail(R"(must be "any", "read", "write" or "aux", not )" + describe(a.json()));
}

}  // namespace

BusFaultEntry readBusFault(ScenarioNode const& n, bool clearing) {
  n.requireObject("a bus-fault object {\"kind\": ..., ...}");
  n.onlyKeys(kBusFaultKeys);
  n.require("kind");
  BusFaultEntry b;
  b.kind = readBusFaultKind(n.member("kind"), clearing);
  if (b.kind == BusFaultKind::none) {
    // "kind" is known to be present, so a size of 1 means it stands alone. Another key beside
    // "none" is refused because it would have no effect.
    if (n.json().size() != 1) n.fail(R"("kind": "none" clears every bus fault and takes no other key)");
    return b;
  }
  if (n.has("access")) b.access = readBusAccess(n.member("access"));
  if (n.has("offset")) {
    if (n.has("first") || n.has("last")) n.member("offset").fail("give either offset or first and last");
    // One register becomes a range of one: "offset": "0x403" gives first and last 1027.
    b.first = b.last = static_cast<std::uint32_t>(n.member("offset").address(0xFFFFFFFF));
  }
  if (n.has("first")) b.first = static_cast<std::uint32_t>(n.member("first").address(0xFFFFFFFF));
  if (n.has("last")) b.last = static_cast<std::uint32_t>(n.member("last").address(0xFFFFFFFF));
  // Either bound may be given alone: "first" then runs to 0xFFFFFFFF and "last" starts from 0. The
  // order can therefore only be wrong when "last" was given, so the member named in the failure
  // exists. First 1200 with last 1100 is refused.
  if (b.first > b.last) n.member("last").fail("must not be below first (" + std::to_string(b.first) + ")");
  if (n.has("rate")) b.rate = n.member("rate").number(0, 1);
  // Without "for" the duration stays infinite and the rule holds for good.
  if (n.has("for")) b.duration = n.member("for").number(0, kInf);
  if (b.kind == BusFaultKind::stuck) {
    n.require("value");
    b.value = static_cast<std::uint8_t>(n.member("value").address(0xFF));
    // The default access is any, which passes, so this failure happens only when "access" was
    // given.
    if (b.access == BusAccess::write || b.access == BusAccess::aux) {
      n.member("access").fail(R"(a stuck byte is read: must be "read" or "any")");
    }
  } else if (n.has("value")) {
    // Refused instead of ignored, so that a value meant for a stuck byte does not vanish behind a
    // wrong kind.
    n.member("value").fail("only a \"stuck\" bus fault takes a value");
  }
  return b;
}

}  // namespace Sim
