/*
 * Draws a random board and a timeline of events from one seed and returns them as JSON text. One
 * Random runs through every helper, so the order of the draws is part of the result: an added,
 * dropped or moved draw changes what a seed yields from there on. The starting fans, sensors and
 * LEDs are drawn first and noted in a Board; the event loop then picks its targets from that Board
 * and updates it after additions and removals.
 */
#include "tools/soak/ChurnScenario.h"

#include <nlohmann/json.hpp>

#include <map>
#include <set>
#include <vector>

namespace Soak {

namespace {

using Json = nlohmann::ordered_json;

// A small generator with a fixed sequence (splitmix64), so that a seed means
// the same scenario on every platform and library.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Keeps the top 53 bits, as many as a double holds exactly, and scales them to [0, 1). As 1 is
  // never reached, chance(0) is never true and chance(1) always is.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
  // n must not be 0, since the modulo would divide by it.
  unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
  bool chance(double p) { return uniform() < p; }
  template <class T>
  T const& pick(std::vector<T> const& v) {
    return v[below(static_cast<unsigned>(v.size()))];
  }
  template <class T>
  T pick(std::set<T> const& s) {
    // A set iterates in sorted order, so the pick does not depend on the order of insertion. The
    // set must not be empty, hence the empty() checks before the calls.
    auto it = s.begin();
    std::advance(it, below(static_cast<unsigned>(s.size())));
    return *it;
  }

 private:
  std::uint64_t state_;
};

constexpr std::uint32_t kNoPin = 0xFFFFFFFF;

// Mostly what the chip has (fans and groups 1 to 5, inputs 0 to 19), now
// and then what it has not.
unsigned fanId(Random& r) {
  return r.chance(0.85) ? 1 + r.below(5) : r.pick(std::vector<unsigned>{0, 6, 7, 255});
}
unsigned group(Random& r) {
  return r.chance(0.85) ? 1 + r.below(5) : r.pick(std::vector<unsigned>{0, 6, 200});
}
unsigned input(Random& r) { return r.chance(0.9) ? r.below(20) : r.pick(std::vector<unsigned>{20, 25, 255}); }
// LED pins: a few plain registers, register 0, or no element.
std::uint32_t pin(Random& r) {
  // The second test sees only the 85 % left by the first, so register 0 comes up in about 4 % of
  // calls and 0x500 to 0x50B in about 81 %.
  if (r.chance(0.15)) return kNoPin;
  if (r.chance(0.05)) return 0;
  return 0x500 + r.below(12);
}

double speedRequest(Random& r) {
  switch (r.below(6)) {
    case 0: return 0;
    case 1: return 29.9;
    case 2: return 30;
    case 3: return 100;
    case 4: return r.uniform(0, 30);
    // Rounded to tenths: a draw of 47.36 becomes 474 / 10 = 47.4.
    default: return std::round(r.uniform(30, 100) * 10) / 10;
  }
}

Json fan(Random& r, unsigned id) {
  Json f = {{"id", id}, {"group", group(r)}};
  // Either 0 or a whole thousand from 2000 to 15000, as below(14) ends at 13.
  unsigned const maxRpm = r.chance(0.05) ? 0 : 2000 + 1000 * r.below(14);
  f["maxRpm"] = maxRpm;
  f["pulses"] = r.chance(0.05) ? 0 : 1 + r.below(4);
  f["speed"] = speedRequest(r);
  // The key is written only when it is false; Board::fanIs relies on that and tests just for its
  // presence.
  if (r.chance(0.1)) f["envConfig"] = false;
  if (r.chance(0.1)) f["envStatus"] = false;
  // Some fans run faster at full duty than their rating says.
  if (maxRpm > 0 && r.chance(0.3)) f["fullRpm"] = std::round(maxRpm * r.uniform(0.8, 1.3));
  if (r.chance(0.3)) f["noise"] = r.uniform(0, 3);
  if (r.chance(0.2)) f["tauDown"] = r.uniform(0.5, 5);
  return f;
}

Json sensor(Random& r, unsigned in) {
  Json s = {{"input", in}, {"offset", r.chance(0.7) ? 0.0 : std::round(r.uniform(-10, 10))}};
  if (r.chance(0.1)) s["envConfig"] = false;
  if (r.chance(0.1)) s["envStatus"] = false;
  s["load"] = r.uniform(0, 40);
  return s;
}

Json light(Random& r) {
  Json l = {{"greenLit", r.chance(0.5)}, {"redLit", r.chance(0.3)}, {"redGreenLit", r.chance(0.2)}};
  // The last choice, steady, stands where a negative period (steady to the
  // agent) stood before outside values were bounded: the draws, and so the
  // boards of every seed, stay as they were.
  l["flashPeriod"] = r.chance(0.5) ? 0.0 : r.pick(std::vector<double>{0.05, 0.5, 1, 2, 7.5, 0.0});
  return l;
}

Json led(Random& r, std::string const& name) {
  Json l = {{"name", name}, {"red", pin(r)}, {"green", pin(r)}};
  Json const setting = light(r);
  for (auto it = setting.begin(); it != setting.end(); ++it) l[it.key()] = it.value();
  return l;
}

// What the timeline may name at each time, as the parser checks it.
struct Board {
  // fans, sensors and leds hold what is on the board now and shrink on removal. The other three
  // only grow, so a fault or a speed request can still name a fan that has been removed.
  std::set<unsigned> fans, fanHardware, fanRequests, sensors, sensorHardware;
  std::set<std::string> leds;
  void fanIs(Json const& f) {
    unsigned const id = f["id"];
    fans.insert(id);
    fanHardware.insert(id);
    if (!f.contains("envConfig")) fanRequests.insert(id);
  }
  void sensorIs(unsigned in) {
    sensors.insert(in);
    sensorHardware.insert(in);
  }
};

std::vector<std::string> const kLedNames = {"status", "fault", "power", "locate", "a"};

}  // namespace

std::string churnScenario(std::uint64_t seed, ChurnOptions const& options) {
  Random r(seed);
  Board board;
  Json s;
  s["seed"] = seed;
  s["until"] = options.until;
  Json fans = Json::array(), sensors = Json::array(), leds = Json::array();
  for (unsigned id = 1; id <= 5; ++id) {
    if (!r.chance(0.6)) continue;
    fans.push_back(fan(r, id));
    board.fanIs(fans.back());
  }
  for (unsigned n = 0; n < 6; ++n) {
    unsigned const in = input(r);
    // An input may come up twice in the six draws; the repeat is skipped, so the board starts with
    // one to six sensors on distinct inputs.
    if (board.sensors.count(in)) continue;
    sensors.push_back(sensor(r, in));
    board.sensorIs(in);
  }
  for (auto const& name : kLedNames) {
    if (!r.chance(0.5)) continue;
    leds.push_back(led(r, name));
    board.leds.insert(name);
  }
  s["fans"] = fans;
  s["sensors"] = sensors;
  s["leds"] = leds;
  double const half = options.busFaultRate / 2;
  s["busFaults"] = Json::array({{{"kind", "fail"}, {"rate", half}}, {{"kind", "throw"}, {"rate", half}}});

  Json events = Json::array();
  // eventsPerHour must be above 0. At 120 the mean gap is 30 s: the first event falls within the
  // first 30 s and later gaps are drawn from 0 to 60 s.
  double const meanGap = 3600.0 / options.eventsPerHour;
  for (double t = r.uniform(0, meanGap); t < options.until; t += r.uniform(0, 2 * meanGap)) {
    // Whole tenths of seconds: events meet the agent's 1 s and 2 s grids too.
    double const at = std::round(t * 10) / 10;
    // t itself stays unrounded, so rounding errors do not add up. Two events can share a time, and
    // the last can land on until itself.
    Json e = {{"at", at}};
    // Speed requests and light changes own two of the sixteen numbers each and so are drawn twice
    // as often as the others. A continue in a case moves on to the next time without pushing the
    // event.
    switch (r.below(16)) {
      case 0: {
        unsigned const id = fanId(r);
        if (board.fans.count(id)) {
          e["replaceFan"] = fan(r, id);
        } else {
          e["addFan"] = fan(r, id);
        }
        board.fanIs(e.contains("addFan") ? e["addFan"] : e["replaceFan"]);
        break;
      }
      case 1:
        if (board.fans.empty()) continue;
        e["removeFan"] = r.pick(board.fans);
        board.fans.erase(e["removeFan"].get<unsigned>());
        break;
      case 2:
      case 3:
        if (board.fanRequests.empty()) continue;
        e["speed"] = {{"fan", r.pick(board.fanRequests)}, {"value", speedRequest(r)}};
        break;
      case 4:
        // 45 % diagnostics, 0.9 of the remaining 55 % (49.5 %) normal mode, and 5.5 % a bare
        // number from 2 to 7.
        e["opMode"] = r.chance(0.45)  ? Json("diagsMode")
                      : r.chance(0.9) ? Json("normalMode")
                                      : Json(2 + r.below(6));
        break;
      case 5: {
        unsigned const in = input(r);
        e[board.sensors.count(in) ? "replaceSensor" : "addSensor"] = sensor(r, in);
        board.sensorIs(in);
        break;
      }
      case 6:
        if (board.sensors.empty()) continue;
        e["removeSensor"] = r.pick(board.sensors);
        board.sensors.erase(e["removeSensor"].get<unsigned>());
        break;
      case 7:
        if (board.sensors.empty()) continue;
        e["offset"] = {{"sensor", r.pick(board.sensors)}, {"value", std::round(r.uniform(-20, 20))}};
        break;
      case 8: {
        std::string const name = r.pick(kLedNames);
        e[board.leds.count(name) ? "replaceLed" : "addLed"] = led(r, name);
        board.leds.insert(name);
        break;
      }
      case 9:
        if (board.leds.empty()) continue;
        e["removeLed"] = r.pick(board.leds);
        board.leds.erase(e["removeLed"].get<std::string>());
        break;
      case 10:
      case 11: {
        if (board.leds.empty()) continue;
        Json l = light(r);
        l["led"] = r.pick(board.leds);
        e["light"] = l;
        break;
      }
      case 12:
        // Taken from fanHardware and not from fans, so a stall can begin or end on a fan that is
        // off the board at the time.
        if (board.fanHardware.empty()) continue;
        e["fault"] = {{"fan", r.pick(board.fanHardware)}, {"kind", r.chance(0.5) ? "stall" : "none"}};
        break;
      case 13:
        if (board.sensorHardware.empty()) continue;
        e["fault"] = {{"sensor", r.pick(board.sensorHardware)},
                      {"kind", r.pick(std::vector<std::string>{"open", "short", "none"})}};
        break;
      case 14:
        // Pin registers and spare storage, as the hardware itself would change them.
        e["poke"] = {{"offset", r.chance(0.5) ? 0x500 + r.below(12) : 0x600 + r.below(64)},
                     {"value", r.below(256)}};
        break;
      default:
        // For a while: LED pins read stuck, or the bus fails outright.
        if (r.chance(0.5)) {
          // Covers just the twelve registers that pin() draws from 0x500 up, for 1 to 30 s.
          e["busFault"] = {{"kind", "stuck"},
                           {"first", 0x500},
                           {"last", 0x50B},
                           {"value", r.below(256)},
                           {"for", r.uniform(1, 30)}};
        } else {
          e["busFault"] = {{"kind", r.chance(0.5) ? "fail" : "throw"},
                           {"rate", r.uniform(0.05, 0.5)},
                           {"for", r.uniform(1, 20)}};
        }
        break;
    }
    events.push_back(e);
  }
  s["events"] = events;
  // ordered_json keeps keys in the order they were set, so the text follows the order of the
  // statements above.
  return s.dump();
}

}  // namespace Soak
