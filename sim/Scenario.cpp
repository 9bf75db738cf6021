/*
 * Turns scenario JSON into checked records and refuses bad input with a ScenarioError that gives
 * the source, the key path and what was expected. A Node pairs a JSON value with its path; the
 * read functions check its type, its keys and its ranges, and an optional key left out keeps the
 * record's default. parseScenario() reads the whole board and its events, then replays the
 * timeline to see that the events fit together. loadScenario() and demoScenario() feed it text,
 * while parseAction() and parseActionArgument() use the same argument reader for a single action.
 */
#include "sim/Scenario.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "sim/JsonText.h"
#include "sim/RegisterMap.h"

namespace Sim {

namespace {

using Json = nlohmann::json;

// Being noreturn, it lets callers refuse a value in mid-function without a dummy return after it.
[[noreturn]] void fail(std::string const& source, std::string const& path, std::string const& what) {
  throw ScenarioError(source + ": " + path + ": " + what);
}

// "a, b, c".
template <class Names>
std::string joined(Names const& names) {
  std::string out;
  for (auto const& n : names) out += (out.empty() ? "" : ", ") + std::string(n);
  return out;
}

// Objects and arrays are only named, because their full text could swamp the message; numbers and
// booleans are shown as JSON writes them.
std::string describe(Json const& v) {
  switch (v.type()) {
    case Json::value_t::object: return "an object";
    case Json::value_t::array: return "an array";
    case Json::value_t::null: return "null";
    case Json::value_t::string: return "the string " + v.dump();
    default: return v.dump();
  }
}

// One value of the scenario with the key path that leads to it (the
// scenario itself has the empty path, so that top-level paths carry no
// leading dot: "fans[1].group", not ".fans[1].group").
class Node {
 public:
  Node(Json const& value, std::string path, std::string const& source)
      : value_(value), path_(std::move(path)), source_(source) {}

  Json const& json() const { return value_; }
  std::string const& path() const { return path_; }
  [[noreturn]] void fail(std::string const& what) const { Sim::fail(source_, path_, what); }

  // at() throws the JSON library's own exception for an absent key, so callers test with has() or
  // require() first to keep the error a ScenarioError.
  Node member(std::string const& key) const { return {value_.at(key), childPath(key), source_}; }
  Node element(std::size_t i) const { return {value_.at(i), path_ + "[" + std::to_string(i) + "]", source_}; }
  bool has(char const* key) const { return value_.contains(key); }

  // Readers call this before the key checks, so that a value of the wrong type is reported as such
  // and not as a missing or unknown key.
  void requireObject(char const* what) const {
    if (!value_.is_object()) fail("must be " + std::string(what) + ", not " + describe(value_));
  }
  // Refuses any key outside allowed: a typo must not pass silently.
  void onlyKeys(std::vector<std::string> const& allowed) const {
    for (auto const& [key, value] : value_.items()) {
      if (std::find(allowed.begin(), allowed.end(), key) != allowed.end()) continue;
      Sim::fail(source_, childPath(key), "unknown key (expected one of: " + joined(allowed) + ")");
    }
  }
  // The path names the absent key itself, such as "fans[1].group", not the object that lacks it.
  void require(char const* key) const {
    if (!has(key)) Sim::fail(source_, childPath(key), "required key is missing");
  }

  // A whole number from lo to hi. JSON does not tell 1000, 1e3 and 1000.0
  // apart, so neither does the scenario.
  std::optional<std::uint64_t> wholeNumber(std::uint64_t lo, std::uint64_t hi) const {
    // The library marks non-negative literals as unsigned when it parses them; the second test
    // admits a signed value that is not negative. A value such as -1 matches neither branch and
    // ends as nullopt.
    if (value_.is_number_unsigned() || (value_.is_number_integer() && value_.get<std::int64_t>() >= 0)) {
      auto const v = value_.get<std::uint64_t>();
      if (v >= lo && v <= hi) return v;
    } else if (value_.is_number_float()) {
      double const d = value_.get<double>();
      // The bound is 2 to the power 64: converting a double that large to 64 bits would be
      // undefined, so it is tested before the cast. 1e3 passes as 1000, while 1000.5 differs from
      // its floor and is refused.
      if (d >= 0 && d < 18446744073709551616.0 && d == std::floor(d)) {
        auto const v = static_cast<std::uint64_t>(d);
        if (v >= lo && v <= hi) return v;
      }
    }
    return std::nullopt;
  }
  // wholeNumber() with an error in place of nullopt. Readers that accept other forms as well call
  // wholeNumber() and word their own message.
  std::uint64_t integer(std::uint64_t lo, std::uint64_t hi) const {
    if (auto const v = wholeNumber(lo, hi)) return *v;
    fail(rangeText(lo, hi) + ", not " + describe(value_));
  }
  double number(double lo, double hi) const {
    if (value_.is_number()) {
      double const v = value_.get<double>();
      // Infinity is refused even when a limit is infinite, so number(-kInf, kInf) means any finite
      // value.
      if (std::isfinite(v) && v >= lo && v <= hi) return v;
    }
    std::ostringstream s;
    s << "must be a number";
    // The message mentions only finite limits: 0 to 100 reads "from 0 to 100", 0 to infinity reads
    // "of at least 0", and no limits at all adds nothing.
    if (std::isfinite(lo) && std::isfinite(hi)) {
      s << " from " << lo << " to " << hi;
    } else if (std::isfinite(lo)) {
      s << " of at least " << lo;
    }
    fail(s.str() + ", not " + describe(value_));
  }
  bool boolean() const {
    if (!value_.is_boolean()) fail("must be true or false, not " + describe(value_));
    return value_.get<bool>();
  }
  std::string string() const {
    if (!value_.is_string() || value_.get<std::string>().empty()) {
      fail("must be a non-empty string, not " + describe(value_));
    }
    return value_.get<std::string>();
  }
  // A register offset or byte: a decimal integer or a "0x..." string.
  std::uint64_t address(std::uint64_t hi) const {
    if (value_.is_string()) {
      // Text must be hexadecimal here: "0x10" gives 16, but "16" in quotes is refused, while the
      // bare number 16 is accepted by the branch below.
      auto const v = parseHex(value_.get<std::string>(), hi);
      if (v) return *v;
      fail(rangeText(0, hi) + " or a \"0x...\" string in that range, not " + describe(value_));
    }
    if (value_.is_number()) return integer(0, hi);
    fail(rangeText(0, hi) + " or a \"0x...\" string, not " + describe(value_));
  }

  static std::optional<std::uint64_t> parseHex(std::string const& s, std::uint64_t hi) {
    // At least one digit must follow the prefix, and at most 16, the number that fills 64 bits.
    if (s.size() < 3 || s.size() > 18 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return std::nullopt;
    std::uint64_t v = 0;
    for (std::size_t i = 2; i < s.size(); ++i) {
      char const c = s[i];
      int digit = 0;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        return std::nullopt;
      }
      // Tested before multiplying, so v cannot wrap around. With hi 0xFF the limit is 15: "0x1FF"
      // goes 1, 31, and is refused at the third digit because 31 exceeds 15. Leading zeros do no
      // harm beyond the length limit.
      if (v > (hi >> 4)) return std::nullopt;
      v = v * 16 + static_cast<unsigned>(digit);
    }
    if (v > hi) return std::nullopt;
    return v;
  }

 private:
  std::string childPath(std::string const& key) const { return path_.empty() ? key : path_ + "." + key; }
  static std::string rangeText(std::uint64_t lo, std::uint64_t hi) {
    return "must be an integer from " + std::to_string(lo) + " to " + std::to_string(hi);
  }

  // The value and the source are held by reference, so the parsed document and the source string
  // must outlive every Node made from them; the path is the node's own copy.
  Json const& value_;
  std::string path_;
  std::string const& source_;
};

constexpr double kInf = std::numeric_limits<double>::infinity();

std::vector<std::string> const kFanKeys = {"id",       "group",     "label",   "maxRpm",    "pulses",
                                           "speed",    "envConfig", "envStatus", "fullRpm", "stallDuty",
                                           "minRpm",   "tauUp",     "tauDown",   "noise"};
std::vector<std::string> const kSensorKeys = {"input",   "label",    "offset",  "envConfig", "envStatus", "ambient",
                                              "load",    "capacity", "cooling", "still",     "start",     "fans"};
std::vector<std::string> const kLedKeys = {"name", "red", "green", "greenLit", "redLit", "redGreenLit", "flashPeriod"};

// Serves the starting fans as well as addFan and replaceFan, so a replacement is a complete
// description: keys it leaves out return to the defaults and are not taken from the fan it
// replaces.
FanEntry readFan(Node const& n) {
  n.requireObject("a fan object");
  n.onlyKeys(kFanKeys);
  n.require("id");
  n.require("group");
  FanEntry f;
  f.id = static_cast<unsigned>(n.member("id").integer(0, 255));
  f.group = static_cast<unsigned>(n.member("group").integer(0, 255));
  f.label = n.has("label") ? n.member("label").string() : "fan " + std::to_string(f.id);
  // The record's own ranges: a maximum of 0 rpm or 0 pulses is the agent's to cope with.
  if (n.has("maxRpm")) f.maxRpm = static_cast<std::uint32_t>(n.member("maxRpm").integer(0, 0xFFFFFFFF));
  if (n.has("pulses")) f.pulses = static_cast<unsigned>(n.member("pulses").integer(0, 255));
  if (n.has("speed")) f.speed = n.member("speed").number(0, 100);
  if (n.has("envConfig")) f.envConfig = n.member("envConfig").boolean();
  if (n.has("envStatus")) f.envStatus = n.member("envStatus").boolean();
  FanPhysics& p = f.physics;
  if (n.has("fullRpm")) p.fullRpm = n.member("fullRpm").number(1, 1e6);
  // The cap of 99 keeps this below full duty.
  if (n.has("stallDuty")) p.stallDuty = n.member("stallDuty").number(0, 99);
  if (n.has("minRpm")) p.minRpm = n.member("minRpm").number(0, 1e6);
  if (n.has("tauUp")) p.tauUp = n.member("tauUp").number(0.01, 1e4);
  if (n.has("tauDown")) p.tauDown = n.member("tauDown").number(0.01, 1e4);
  if (n.has("noise")) p.noise = n.member("noise").number(0, 20);
  // Compared after all keys are read, since either side may come from a default. With maxRpm 3000
  // and no fullRpm, a minRpm of 3500 is refused; with fullRpm 4000 it passes.
  double const full = p.fullRpm.value_or(f.maxRpm);
  if (p.minRpm > full) {
    std::ostringstream what;
    what << "must not exceed the rpm at full duty (" << full << ")";
    n.member("minRpm").fail(what.str());
  }
  return f;
}

// Serves the starting sensors and the addSensor and replaceSensor events. As with fans, a
// replacement starts again from the defaults.
SensorEntry readSensor(Node const& n) {
  n.requireObject("a sensor object");
  n.onlyKeys(kSensorKeys);
  n.require("input");
  SensorEntry s;
  s.input = static_cast<unsigned>(n.member("input").integer(0, 255));
  s.label = n.has("label") ? n.member("label").string() : "input " + std::to_string(s.input);
  if (n.has("offset")) s.offset = n.member("offset").number(-kInf, kInf);
  if (n.has("envConfig")) s.envConfig = n.member("envConfig").boolean();
  if (n.has("envStatus")) s.envStatus = n.member("envStatus").boolean();
  SensorPhysics& p = s.physics;
  if (n.has("ambient")) p.ambient = n.member("ambient").number(-100, 200);
  if (n.has("load")) p.load = n.member("load").number(0, 1e6);
  if (n.has("capacity")) p.capacity = n.member("capacity").number(0.01, 1e9);
  if (n.has("cooling")) p.cooling = n.member("cooling").number(0, 1e6);
  if (n.has("still")) p.still = n.member("still").number(0, 1e6);
  if (n.has("start")) p.start = n.member("start").number(-273, 1000);
  // Tested on the final values, defaults included, so setting one of the two to 0 is accepted as
  // long as the other stays above 0.
  if (p.still <= 0 && p.cooling <= 0) n.fail("a thermal node needs still or cooling above 0");
  if (n.has("fans")) {
    Node const fans = n.member("fans");
    if (!fans.json().is_array()) fans.fail("must be an array of fan ids, not " + describe(fans.json()));
    // Creates the list before filling it, so that an empty array stays distinct from a missing
    // "fans" key: the first gives an empty list, the second no list at all.
    p.fans.emplace();
    for (std::size_t i = 0; i < fans.json().size(); ++i) {
      p.fans->push_back(static_cast<unsigned>(fans.element(i).integer(0, 255)));
    }
  }
  return s;
}

// Shared by LED blocks and the light event. It leaves the check for unknown keys to its callers,
// because their allowed keys differ: one has "name" and the pins, the other "led".
LightEntry readLight(Node const& n) {
  LightEntry l;
  if (n.has("greenLit")) l.greenLit = n.member("greenLit").boolean();
  if (n.has("redLit")) l.redLit = n.member("redLit").boolean();
  if (n.has("redGreenLit")) l.redGreenLit = n.member("redGreenLit").boolean();
  // Any period the record can hold: a negative one is the agent's to cope with.
  if (n.has("flashPeriod")) l.flashPeriod = n.member("flashPeriod").number(-kInf, kInf);
  return l;
}

LedEntry readLed(Node const& n) {
  n.requireObject("an LED object");
  n.onlyKeys(kLedKeys);
  n.require("name");
  LedEntry l;
  l.name = n.member("name").string();
  if (n.has("red")) l.red = static_cast<std::uint32_t>(n.member("red").address(0xFFFFFFFF));
  if (n.has("green")) l.green = static_cast<std::uint32_t>(n.member("green").address(0xFFFFFFFF));
  l.light = readLight(n);
  return l;
}

// Accepts two names or a number, with 0 and 1 equal to the names. An unknown name drops out of the
// first branch to the error at the end, as does a number out of range.
std::uint32_t readOpMode(Node const& n) {
  if (n.json().is_string()) {
    auto const s = n.json().get<std::string>();
    if (s == "normalMode") return 0;
    if (s == "diagsMode") return 1;
  } else if (auto const v = n.wholeNumber(0, 0xFFFFFFFF)) {
    return static_cast<std::uint32_t>(*v);
  }
  n.fail("must be \"normalMode\", \"diagsMode\" or an integer from 0 to 4294967295, not " + describe(n.json()));
}

struct ActionInfo {
  char const* name;
  Action action;
};
// The one list that ties a JSON key to its action. readEvent() takes its allowed keys from it, and
// parseAction() and actionName() search it, so a new action needs a row here besides its cases in
// readArg() and checkTimeline().
constexpr ActionInfo kActions[] = {
    {"speed", Action::speed},         {"opMode", Action::opMode},
    {"addFan", Action::addFan},       {"replaceFan", Action::replaceFan},
    {"removeFan", Action::removeFan}, {"addSensor", Action::addSensor},
    {"replaceSensor", Action::replaceSensor}, {"removeSensor", Action::removeSensor},
    {"offset", Action::offset},       {"addLed", Action::addLed},
    {"replaceLed", Action::replaceLed}, {"removeLed", Action::removeLed},
    {"light", Action::light},         {"poke", Action::poke},
    {"fault", Action::fault},         {"busFault", Action::busFault},
};

std::vector<std::string> const kBusFaultKeys = {"kind", "access", "offset", "first", "last", "rate", "value", "for"};

// A bus-fault rule; "none" (clear every rule) only where clearing is allowed.
BusFaultEntry readBusFault(Node const& n, bool clearing) {
  n.requireObject("a bus-fault object {\"kind\": ..., ...}");
  n.onlyKeys(kBusFaultKeys);
  n.require("kind");
  BusFaultEntry b;
  Node const kind = n.member("kind");
  // A kind that is not a string becomes "", which matches no branch and so reaches the error that
  // describes the value given.
  std::string const k = kind.json().is_string() ? kind.json().get<std::string>() : "";
  if (k == "fail") {
    b.kind = BusFaultKind::fail;
  } else if (k == "throw") {
    b.kind = BusFaultKind::raise;
  } else if (k == "stuck") {
    b.kind = BusFaultKind::stuck;
  } else if (clearing && k == "none") {
    // The object may hold "kind" alone, since a further key would suggest that only some of the
    // rules are cleared.
    if (n.json().size() != 1) n.fail("\"kind\": \"none\" clears every bus fault and takes no other key");
    b.kind = BusFaultKind::none;
    return b;
  } else {
    kind.fail(std::string("must be \"fail\", \"throw\"") + (clearing ? ", \"stuck\" or \"none\"" : " or \"stuck\"") +
              ", not " + describe(kind.json()));
  }
  if (n.has("access")) {
    Node const a = n.member("access");
    std::string const v = a.json().is_string() ? a.json().get<std::string>() : "";
    if (v == "any") {
      b.access = BusAccess::any;
    } else if (v == "read") {
      b.access = BusAccess::read;
    } else if (v == "write") {
      b.access = BusAccess::write;
    } else if (v == "aux") {
      b.access = BusAccess::aux;
    } else {
      a.fail("must be \"any\", \"read\", \"write\" or \"aux\", not " + describe(a.json()));
    }
  }
  if (n.has("offset")) {
    // A single offset is shorthand for a range whose first and last are equal, so giving both
    // forms would be ambiguous.
    if (n.has("first") || n.has("last")) n.member("offset").fail("give either offset or first and last");
    b.first = b.last = static_cast<std::uint32_t>(n.member("offset").address(0xFFFFFFFF));
  }
  if (n.has("first")) b.first = static_cast<std::uint32_t>(n.member("first").address(0xFFFFFFFF));
  if (n.has("last")) b.last = static_cast<std::uint32_t>(n.member("last").address(0xFFFFFFFF));
  if (b.first > b.last) n.member("last").fail("must not be below first (" + std::to_string(b.first) + ")");
  if (n.has("rate")) b.rate = n.member("rate").number(0, 1);
  if (n.has("for")) b.duration = n.member("for").number(0, kInf);
  // Only a stuck byte has something to deliver, so "value" is required for this kind and refused
  // for the others.
  if (b.kind == BusFaultKind::stuck) {
    n.require("value");
    b.value = static_cast<std::uint8_t>(n.member("value").address(0xFF));
    if (b.access == BusAccess::write || b.access == BusAccess::aux) {
      n.member("access").fail("a stuck byte is read: must be \"read\" or \"any\"");
    }
  } else if (n.has("value")) {
    n.member("value").fail("only a \"stuck\" bus fault takes a value");
  }
  return b;
}

// Reads the argument in the form its action expects: an object for most, but a bare number or name
// for the remove actions. The alternative stored in the result must match the action, because
// checkTimeline() fetches it with std::get, which throws on a mismatch. The chip kind matters for
// faults alone.
EventArg readArg(Action action, Node const& n, ChipKind chip) {
  switch (action) {
    case Action::speed: {
      n.requireObject("an object {\"fan\": id, \"value\": percent}");
      n.onlyKeys({"fan", "value"});
      n.require("fan");
      n.require("value");
      // Only the range of the id is checked here; whether such a fan exists depends on the time of
      // the event and is left to checkTimeline().
      return SpeedArg{static_cast<unsigned>(n.member("fan").integer(0, 255)), n.member("value").number(0, 100)};
    }
    case Action::opMode:
      return OpModeArg{readOpMode(n)};
    case Action::addFan:
    case Action::replaceFan:
      return readFan(n);
    case Action::removeFan:
      return FanRef{static_cast<unsigned>(n.integer(0, 255))};
    case Action::addSensor:
    case Action::replaceSensor:
      return readSensor(n);
    case Action::removeSensor:
      return SensorRef{static_cast<unsigned>(n.integer(0, 255))};
    case Action::offset: {
      n.requireObject("an object {\"sensor\": input, \"value\": degrees}");
      n.onlyKeys({"sensor", "value"});
      n.require("sensor");
      n.require("value");
      return OffsetArg{static_cast<unsigned>(n.member("sensor").integer(0, 255)),
                       n.member("value").number(-kInf, kInf)};
    }
    case Action::addLed:
    case Action::replaceLed:
      return readLed(n);
    case Action::removeLed:
      return LedRef{n.string()};
    case Action::light: {
      n.requireObject("an object {\"led\": name, \"greenLit\": b, \"redLit\": b, \"redGreenLit\": b, \"flashPeriod\": s}");
      n.onlyKeys({"led", "greenLit", "redLit", "redGreenLit", "flashPeriod"});
      n.require("led");
      return LightArg{n.member("led").string(), readLight(n)};
    }
    case Action::poke: {
      n.requireObject("an object {\"offset\": o, \"value\": byte}");
      n.onlyKeys({"offset", "value"});
      n.require("offset");
      n.require("value");
      return PokeArg{static_cast<std::uint32_t>(n.member("offset").address(0xFFFFFFFF)),
                     static_cast<std::uint8_t>(n.member("value").address(0xFF))};
    }
    case Action::fault: {
      // This needs the chip kind to be known already, which is why parseScenario() reads "chip"
      // before the events.
      if (chip != ChipKind::model) n.fail("faults need the model chip (\"chip\": \"model\")");
      n.requireObject("an object {\"fan\": id, \"kind\": ...} or {\"sensor\": input, \"kind\": ...}");
      n.onlyKeys({"fan", "sensor", "kind"});
      n.require("kind");
      // The two sides are equal when both keys are present and when both are missing, so one test
      // covers both mistakes.
      if (n.has("fan") == n.has("sensor")) n.fail("must name exactly one of \"fan\" and \"sensor\"");
      FaultArg f;
      f.onFan = n.has("fan");
      f.target = static_cast<unsigned>(n.member(f.onFan ? "fan" : "sensor").integer(0, 255));
      Node const kind = n.member("kind");
      std::string const k = kind.json().is_string() ? kind.json().get<std::string>() : "";
      if (k == "none") {
        f.kind = FaultKind::none;
      } else if (f.onFan && k == "stall") {
        f.kind = FaultKind::stall;
      } else if (!f.onFan && k == "open") {
        f.kind = FaultKind::open;
      } else if (!f.onFan && k == "short") {
        f.kind = FaultKind::shortCircuit;
      } else {
        kind.fail(std::string("must be ") + (f.onFan ? "\"stall\" or \"none\"" : "\"open\", \"short\" or \"none\"") +
                  " for a " + (f.onFan ? "fan" : "sensor") + ", not " + describe(kind.json()));
      }
      return f;
    }
    case Action::busFault:
      return readBusFault(n, true);
  }
  // The cases above return or fail, so this is reached only with a value outside them.
  n.fail("unknown action");
}

// The action is itself a key of the event, as in {"at": 12, "removeFan": 3}, so finding it means
// looking for the known action names among the keys.
Event readEvent(Node const& n, ChipKind chip) {
  n.requireObject("an event object {\"at\": seconds, <action>: argument}");
  std::vector<std::string> allowed = {"at"};
  for (auto const& a : kActions) allowed.emplace_back(a.name);
  n.onlyKeys(allowed);
  n.require("at");
  Event e;
  e.at = n.member("at").number(0, kInf);
  std::vector<ActionInfo> found;
  // Collects the matches instead of stopping at the first, so that the message about too many
  // actions can name them.
  for (auto const& a : kActions) {
    if (n.has(a.name)) found.push_back(a);
  }
  auto const names = [](auto const& actions) {
    std::vector<char const*> out;
    for (auto const& a : actions) out.push_back(a.name);
    return joined(out);
  };
  if (found.empty()) n.fail("no action (expected exactly one of: " + names(kActions) + ")");
  if (found.size() > 1) n.fail("more than one action (" + names(found) + "); an event takes exactly one");
  e.action = found[0].action;
  Node const arg = n.member(found[0].name);
  e.arg = readArg(e.action, arg, chip);
  // Keeps the text of an object argument; for a bare number or name the field stays as it was. The
  // text is written anew from the parsed value, so its spacing and key order may differ from the
  // scenario's.
  if (arg.json().is_object()) e.given = arg.json().dump();
  return e;
}

// Board state while the timeline is checked against it, in the order the
// events will run. A removed fan or sensor leaves the configuration only:
// its hardware stays on the board (it can still fail) and a fan's request
// record stays where the platform keeps it (it can still be changed).
struct BoardCheck {
  std::set<unsigned> fans;         // in the configuration
  std::set<unsigned> fanHardware;  // ever on the board
  std::set<unsigned> fanRequests;  // with an environment configuration made for them
  std::set<unsigned> sensors;
  std::set<unsigned> sensorHardware;
  std::set<std::string> leds;

  // Inserting into a set twice changes nothing, so the same call serves the starting board, an
  // addition and a replacement.
  void fanIs(FanEntry const& f) {
    fans.insert(f.id);
    fanHardware.insert(f.id);
    // Ids are not taken out again: after a replacement with envConfig false, an earlier request
    // record still counts and speed events stay allowed.
    if (f.envConfig) fanRequests.insert(f.id);
  }
  void sensorIs(SensorEntry const& x) {
    sensors.insert(x.input);
    sensorHardware.insert(x.input);
  }
};

// Replays the events on a BoardCheck and throws at the first that does not fit. It changes nothing
// in the scenario, and the events keep the order in which they were written.
void checkTimeline(Scenario const& s) {
  BoardCheck board;
  for (auto const& f : s.fans) board.fanIs(f);
  for (auto const& x : s.sensors) board.sensorIs(x);
  for (auto const& l : s.leds) board.leds.insert(l.name);

  // Sorts indices and not the events, so an error can name the event by its place in the scenario.
  // With events at 20 s and 5 s the order is 1, 0, and a fault in the first is still reported as
  // events[0].
  std::vector<std::size_t> order(s.events.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The stable sort keeps events of equal time in written order, so a removeFan followed by an
  // addFan of the same id at the same second is accepted.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return s.events[a].at < s.events[b].at;
  });
  for (std::size_t i : order) {
    Event const& e = s.events[i];
    std::string const path = "events[" + std::to_string(i) + "]." + actionName(e.action);
    // Ends in fail(), which throws, so the code after a bad() or need...() call runs only if the
    // check held.
    auto bad = [&](std::string const& what) {
      std::ostringstream at;
      at << what << " at " << e.at << " s";
      fail(s.source, path, at.str());
    };
    auto needFan = [&](unsigned id) {
      if (!board.fans.count(id)) bad("there is no fan " + std::to_string(id));
    };
    auto needSensor = [&](unsigned input) {
      if (!board.sensors.count(input)) bad("there is no sensor on input " + std::to_string(input));
    };
    auto needLed = [&](std::string const& name) {
      if (!board.leds.count(name)) bad("there is no LED block \"" + name + "\"");
    };
    switch (e.action) {
      case Action::speed: {
        auto const& a = std::get<SpeedArg>(e.arg);
        // A fan that was removed passes, because its hardware entry remains. An id that was never
        // on the board is in neither set, so needFan() is certain to throw for it.
        if (!board.fanHardware.count(a.fan)) needFan(a.fan);
        if (!board.fanRequests.count(a.fan)) {
          bad("fan " + std::to_string(a.fan) + " has no environment configuration");
        }
        break;
      }
      case Action::addFan: {
        auto const& f = std::get<FanEntry>(e.arg);
        // Tests the configuration and not the hardware, so a removed id may be added again.
        if (board.fans.count(f.id)) bad("fan " + std::to_string(f.id) + " exists already (use replaceFan)");
        board.fanIs(f);
        break;
      }
      case Action::replaceFan: {
        auto const& f = std::get<FanEntry>(e.arg);
        needFan(f.id);
        board.fanIs(f);
        break;
      }
      case Action::removeFan:
        needFan(std::get<FanRef>(e.arg).id);
        // Erased from the configuration only; the hardware and request entries stay for later
        // speed and fault events.
        board.fans.erase(std::get<FanRef>(e.arg).id);
        break;
      case Action::addSensor: {
        unsigned const input = std::get<SensorEntry>(e.arg).input;
        if (board.sensors.count(input)) bad("input " + std::to_string(input) + " has a sensor already (use replaceSensor)");
        board.sensorIs(std::get<SensorEntry>(e.arg));
        break;
      }
      case Action::replaceSensor:
        needSensor(std::get<SensorEntry>(e.arg).input);
        board.sensorIs(std::get<SensorEntry>(e.arg));
        break;
      case Action::removeSensor:
        needSensor(std::get<SensorRef>(e.arg).input);
        board.sensors.erase(std::get<SensorRef>(e.arg).input);
        break;
      case Action::offset:
        // Unlike a fault, an offset needs the sensor to be in the configuration at that moment, so
        // it is refused after removeSensor.
        needSensor(std::get<OffsetArg>(e.arg).sensor);
        break;
      case Action::addLed: {
        auto const& name = std::get<LedEntry>(e.arg).name;
        if (board.leds.count(name)) bad("LED block \"" + name + "\" exists already (use replaceLed)");
        board.leds.insert(name);
        break;
      }
      // The name stays the same, so there is nothing to update in the set.
      case Action::replaceLed:
        needLed(std::get<LedEntry>(e.arg).name);
        break;
      case Action::removeLed:
        needLed(std::get<LedRef>(e.arg).name);
        board.leds.erase(std::get<LedRef>(e.arg).name);
        break;
      case Action::light:
        needLed(std::get<LightArg>(e.arg).led);
        break;
      case Action::fault: {
        auto const& f = std::get<FaultArg>(e.arg);
        // Faults go by hardware: a fan or sensor removed earlier can still be made to fail, while
        // one that has not been added yet is refused.
        if (f.onFan && !board.fanHardware.count(f.target)) needFan(f.target);
        if (!f.onFan && !board.sensorHardware.count(f.target)) needSensor(f.target);
        break;
      }
      // These name no fan, sensor or LED block, so the state of the board cannot rule them out.
      case Action::opMode:
      case Action::poke:
      case Action::busFault:
        break;
    }
  }
}

}  // namespace

// Turns an action back into its JSON key by a search of kActions. The result points at a string
// literal, so callers may keep it.
char const* actionName(Action action) {
  for (auto const& a : kActions) {
    if (a.action == action) return a.name;
  }
  return "?";
}

// The names match what readBusFault() accepts. One differs from its enumerator: raise is written
// "throw", a word C++ reserves.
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

// shortCircuit is written "short" in a scenario, since short is a C++ keyword and cannot name an
// enumerator.
char const* faultName(FaultKind kind) {
  switch (kind) {
    case FaultKind::none: return "none";
    case FaultKind::stall: return "stall";
    case FaultKind::open: return "open";
    case FaultKind::shortCircuit: return "short";
  }
  return "?";
}

EventArg parseActionArgument(Action action, std::string const& json, std::string const& source) {
  Json const j = parseJsonText(json, source);
  // No chip is known here; passing the model chip lets a fault argument through.
  return readArg(action, Node(j, "", source), ChipKind::model);
}

// The order of the steps matters: "chip" before the events, "registers" before "calibration", and
// the timeline check last, when the whole board is known. The first mistake ends the parse with an
// exception, so no partly filled scenario is returned.
Scenario parseScenario(std::string const& text, std::string const& source) {
  Json const j = parseJsonText(text, source);
  if (!j.is_object()) throw ScenarioError(source + ": the scenario must be a JSON object, not " + describe(j));
  Node const root(j, "", source);
  root.onlyKeys({"cell", "chip", "opMode", "until", "registers", "fans", "sensors", "leds", "events", "calibration",
                 "seed", "busFaults"});

  Scenario s;
  s.source = source;
  if (j.contains("cell")) s.cell = static_cast<unsigned>(root.member("cell").integer(0, 65535));
  if (j.contains("chip")) {
    Node const c = root.member("chip");
    std::string const v = c.json().is_string() ? c.json().get<std::string>() : "";
    if (v == "model") {
      s.chip = ChipKind::model;
    } else if (v == "registers") {
      s.chip = ChipKind::registers;
    } else {
      c.fail("must be \"model\" or \"registers\", not " + describe(c.json()));
    }
  }
  if (j.contains("opMode")) s.opMode = readOpMode(root.member("opMode"));
  if (j.contains("until")) s.until = root.member("until").number(0, kInf);
  if (j.contains("seed")) s.seed = root.member("seed").integer(0, std::numeric_limits<std::uint64_t>::max());
  if (j.contains("registers")) {
    Node const regs = root.member("registers");
    regs.requireObject("an object of offset to byte");
    for (auto const& [key, value] : regs.json().items()) {
      std::string const path = "registers." + key;
      // JSON keys are strings, so an offset arrives as text in either form: "0x10" is read here,
      // "16" by the decimal branch below.
      std::optional<std::uint64_t> offset = Node::parseHex(key, 0xFFFFFFFF);
      bool const decimal = std::all_of(key.begin(), key.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
      // all_of is true for an empty key, which stoull would reject with an exception, hence the
      // test for it. Ten digits suffice for 4294967295 and cannot overflow 64 bits; 9999999999
      // gets through stoull and is dropped by the range test after it.
      if (!offset && !key.empty() && key.size() <= 10 && decimal) {
        offset = std::stoull(key);
        if (*offset > 0xFFFFFFFF) offset.reset();
      }
      if (!offset) fail(source, path, "the offset must be a decimal integer or a \"0x...\" string from 0 to 0xFFFFFFFF");
      auto const byte = static_cast<std::uint8_t>(Node(value, path, source).address(0xFF));
      // "16" and "0x10" are different keys but the same register. emplace() refuses the second,
      // which is reported instead of silently losing one of the two bytes.
      if (!s.registers.emplace(static_cast<std::uint32_t>(*offset), byte).second) {
        fail(source, path, "register " + std::to_string(*offset) + " is given twice");
      }
    }
  }
  if (j.contains("calibration")) {
    // Both keys set the same register, so giving both is refused even when the bytes agree.
    if (s.registers.count(RegisterMap::kCalibration)) {
      fail(source, "calibration", "conflicts with the calibration register 1258 given in registers");
    }
    s.calibration = static_cast<std::uint8_t>(root.member("calibration").address(0xFF));
  }
  // A missing key counts as an empty list. Otherwise the elements go to the reader in written
  // order, with paths such as "fans[1]".
  auto array = [&](char const* key, auto read) {
    if (!j.contains(key)) return;
    Node const a = root.member(key);
    if (!a.json().is_array()) a.fail("must be an array, not " + describe(a.json()));
    for (std::size_t i = 0; i < a.json().size(); ++i) read(a.element(i));
  };
  array("fans", [&](Node const& n) {
    s.fans.push_back(readFan(n));
    // Compares the fan just added with those before it; the bound i + 1 leaves out the fan itself.
    // The error therefore points at the later of the two.
    for (std::size_t i = 0; i + 1 < s.fans.size(); ++i) {
      if (s.fans[i].id == s.fans.back().id) n.member("id").fail("fan id " + std::to_string(s.fans[i].id) + " is given twice");
    }
  });
  array("sensors", [&](Node const& n) {
    s.sensors.push_back(readSensor(n));
    for (std::size_t i = 0; i + 1 < s.sensors.size(); ++i) {
      if (s.sensors[i].input == s.sensors.back().input) {
        n.member("input").fail("input " + std::to_string(s.sensors[i].input) + " is given twice");
      }
    }
  });
  array("leds", [&](Node const& n) {
    s.leds.push_back(readLed(n));
    for (std::size_t i = 0; i + 1 < s.leds.size(); ++i) {
      if (s.leds[i].name == s.leds.back().name) n.member("name").fail("LED block \"" + s.leds[i].name + "\" is given twice");
    }
  });
  // At the start there is no rule to clear, so "none" is not accepted here.
  array("busFaults", [&](Node const& n) { s.busFaults.push_back(readBusFault(n, false)); });
  array("events", [&](Node const& n) { s.events.push_back(readEvent(n, s.chip)); });
  checkTimeline(s);
  return s;
}

// Reads one action given apart from a timeline, with the action's name as the path, so an error
// reads like "speed.value: ...". checkTimeline() is not run, so whether the fan, sensor or LED
// block exists is left to the caller, as is the event's time.
Event parseAction(std::string const& action, std::string const& argument, ChipKind chip, std::string const& source) {
  auto const* info = std::find_if(std::begin(kActions), std::end(kActions),
                                  [&](ActionInfo const& a) { return action == a.name; });
  if (info == std::end(kActions)) throw ScenarioError(source + ": unknown action \"" + action + "\"");
  Json const j = parseJsonText(argument, source);
  Event e;
  e.action = info->action;
  e.arg = readArg(e.action, Node(j, action, source), chip);
  if (j.is_object()) e.given = j.dump();
  return e;
}

Scenario loadScenario(std::string const& path) {
  std::error_code error;
  // Some systems let a folder be opened like a file and fail only on reading, so it is ruled out
  // first. With the error_code form a missing path gives false here instead of an exception, and
  // is reported by the open below.
  if (std::filesystem::is_directory(path, error)) {
    throw ScenarioError(path + ": cannot read the scenario file: a folder");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ScenarioError(path + ": cannot open the scenario file");
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw ScenarioError(path + ": cannot read the scenario file");
  return parseScenario(text.str(), path);
}

// The built-in text passes through the same checks as a file, so a mistake in it would throw here
// too.
Scenario demoScenario() { return parseScenario(demoScenarioText(), "built-in demo board"); }

}  // namespace Sim
