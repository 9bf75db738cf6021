/*
 * Turns a named action and its JSON argument into a typed Event. A timeline event comes in through
 * readEvent, which finds the action among the object's keys; a steering request comes in through
 * parseAction, which is given the name. Both look the name up in kActions and hand the argument to
 * readArg, which picks the reader for that action, so a value is accepted or refused alike on
 * either path. The readers keep no state and report a bad value by throwing.
 */
#include "scenario/ScenarioActions.h"

#include <algorithm>
#include <iterator>

#include "scenario/JsonText.h"
#include "scenario/ScenarioEntries.h"
#include "scenario/SteeredValues.h"

namespace Sim {

namespace {

struct ActionInfo {
  char const* name;
  Action action;
};
// This table drives the keys an event may have, the lookup by name, actionName and the list in
// error messages, which follows its order. A new action needs a row here and a case in readArg.
constexpr ActionInfo kActions[] = {
    {"speed", Action::speed},
    {"opMode", Action::opMode},
    {"addFan", Action::addFan},
    {"replaceFan", Action::replaceFan},
    {"removeFan", Action::removeFan},
    {"addSensor", Action::addSensor},
    {"replaceSensor", Action::replaceSensor},
    {"removeSensor", Action::removeSensor},
    {"offset", Action::offset},
    {"addLed", Action::addLed},
    {"replaceLed", Action::replaceLed},
    {"removeLed", Action::removeLed},
    {"light", Action::light},
    {"poke", Action::poke},
    {"fault", Action::fault},
    {"busFault", Action::busFault},
};

SpeedArg readSpeed(ScenarioNode const& n) {
  n.requireObject(R"(an object {"fan": id, "value": percent})");
  n.onlyKeys({"fan", "value"});
  n.require("fan");
  n.require("value");
  return SpeedArg{static_cast<unsigned>(n.member("fan").integer(0, 255)),
                  readSpeedRequest(n.member("value"))};
}

OffsetArg readOffset(ScenarioNode const& n) {
  n.requireObject(R"(an object {"sensor": input, "value": degrees})");
  n.onlyKeys({"sensor", "value"});
  n.require("sensor");
  n.require("value");
  return OffsetArg{static_cast<unsigned>(n.member("sensor").integer(0, 255)),
                   readSensorOffset(n.member("value"))};
}

// The result is a whole light, not a change to one: {"led": "a", "redLit": true} also carries
// greenLit false and flashPeriod 0, the defaults of LightEntry. The keys are checked here because
// readLight does not check them.
LightArg readLightArg(ScenarioNode const& n) {
  n.requireObject(
      R"(an object {"led": name, "greenLit": b, "redLit": b, "redGreenLit": b, "flashPeriod": s})");
  n.onlyKeys({"led", "greenLit", "redLit", "redGreenLit", "flashPeriod"});
  n.require("led");
  return LightArg{n.member("led").string(), readLight(n)};
}

PokeArg readPoke(ScenarioNode const& n) {
  n.requireObject(R"(an object {"offset": o, "value": byte})");
  n.onlyKeys({"offset", "value"});
  n.require("offset");
  n.require("value");
  return PokeArg{static_cast<std::uint32_t>(n.member("offset").address(0xFFFFFFFF)),
                 static_cast<std::uint8_t>(n.member("value").address(0xFF))};
}

// A fan stalls; a sensor's input opens or shorts; "none" clears either.
FaultArg readFault(ScenarioNode const& n, ChipKind chip) {
  // Tested before the argument's shape, so with the registers chip the message names the real
  // obstacle however the argument looks.
  if (chip != ChipKind::model) n.fail(R"(faults need the model chip ("chip": "model"))");
  n.requireObject(R"(an object {"fan": id, "kind": ...} or {"sensor": input, "kind": ...})");
  n.onlyKeys({"fan", "sensor", "kind"});
  n.require("kind");
  // Equal answers mean both keys or neither; past this line exactly one is present, which the
  // choice of target relies on.
  if (n.has("fan") == n.has("sensor")) n.fail(R"(must name exactly one of "fan" and "sensor")");
  FaultArg f;
  f.onFan = n.has("fan");
  f.target = static_cast<unsigned>(n.member(f.onFan ? "fan" : "sensor").integer(0, 255));
  ScenarioNode const kind = n.member("kind");
  // The kinds depend on the target: "open" for a fan finds no match, and the failure then lists
  // only the kinds a fan can take.
  auto const k =
      f.onFan
          ? kind.oneOf<FaultKind>({{"stall", FaultKind::stall}, {"none", FaultKind::none}})
          : kind.oneOf<FaultKind>(
                {{"open", FaultKind::open}, {"short", FaultKind::shortCircuit}, {"none", FaultKind::none}});
  if (!k) {
    kind.fail(std::string("must be ") + (f.onFan ? R"("stall" or "none")" : R"("open", "short" or "none")") +
              " for a " + (f.onFan ? "fan" : "sensor") + ", not " + describe(kind.json()));
  }
  f.kind = *k;
  return f;
}

}  // namespace

// The action decides which alternative the variant holds, so code that takes the argument out must
// follow the same pairing. Adding and replacing share a reader: a replacement is a complete entry
// too, with defaults for the keys not given.
EventArg readArg(Action action, ScenarioNode const& n, ChipKind chip) {
  switch (action) {
    case Action::speed: return readSpeed(n);
    case Action::opMode: return OpModeArg{readOpMode(n)};
    case Action::addFan:
    case Action::replaceFan: return readFan(n);
    case Action::removeFan: return FanRef{static_cast<unsigned>(n.integer(0, 255))};
    case Action::addSensor:
    case Action::replaceSensor: return readSensor(n);
    case Action::removeSensor: return SensorRef{static_cast<unsigned>(n.integer(0, 255))};
    case Action::offset: return readOffset(n);
    case Action::addLed:
    case Action::replaceLed: return readLed(n);
    case Action::removeLed: return LedRef{n.string()};
    case Action::light: return readLightArg(n);
    case Action::poke: return readPoke(n);
    case Action::fault: return readFault(n, chip);
    // The true allows "none", which clears the rules in force and so makes sense only as an
    // action.
    case Action::busFault: return readBusFault(n, true);
  }
  n.fail("unknown action");
}

Event readEvent(ScenarioNode const& n, ChipKind chip) {
  n.requireObject("an event object {\"at\": seconds, <action>: argument}");
  std::vector<std::string> allowed = {"at"};
  for (auto const& a : kActions) allowed.emplace_back(a.name);
  n.onlyKeys(allowed);
  n.require("at");
  Event e;
  e.at = n.member("at").number(0, kInf);
  // Collects every match instead of stopping at the first, so that an event with both "poke" and
  // "speed" is refused with both names, in table order.
  std::vector<ActionInfo> found;
  for (auto const& a : kActions) {
    if (n.has(a.name)) found.push_back(a);
  }
  // Generic because it takes both the kActions array and the found vector; std::size works on
  // either.
  auto const names = [](auto const& actions) {
    std::vector<char const*> out;
    out.reserve(std::size(actions));
    for (auto const& a : actions) out.push_back(a.name);
    return joined(out);
  };
  if (found.empty()) n.fail("no action (expected exactly one of: " + names(kActions) + ")");
  if (found.size() > 1) n.fail("more than one action (" + names(found) + "); an event takes exactly one");
  e.action = found[0].action;
  ScenarioNode const arg = n.member(found[0].name);
  e.arg = readArg(e.action, arg, chip);
  // Only an object is kept. For "removeFan": 3 the text stays empty, since arg already holds all
  // of it. dump writes the value afresh, so the file's spacing is lost.
  if (arg.json().is_object()) e.given = arg.json().dump();
  return e;
}

char const* actionName(Action action) {
  for (auto const& a : kActions) {
    if (a.action == action) return a.name;
  }
  return "?";
}

Event parseAction(std::string const& action, std::string const& argument, ChipKind chip,
                  std::string const& source) {
  // The name is settled before the argument is parsed, so an unknown action is reported as such
  // even when its argument is malformed.
  auto const* info = std::find_if(std::begin(kActions), std::end(kActions),
                                  [&](ActionInfo const& a) { return action == a.name; });
  if (info == std::end(kActions)) throw ScenarioError(source + ": unknown action \"" + action + "\"");
  Json const j = parseJsonText(argument, source);
  Event e;
  e.action = info->action;
  // The action's name serves as the root of the key path, so messages match those of a timeline
  // event's argument.
  e.arg = readArg(e.action, ScenarioNode(j, action, source), chip);
  if (j.is_object()) e.given = j.dump();
  return e;
}

}  // namespace Sim
