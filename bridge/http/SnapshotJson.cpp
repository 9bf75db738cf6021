/*
 * Converts one board snapshot into a JSON object whose keys keep the order in which they are
 * assigned. snapshotJson() writes the board's own fields and then fills three arrays through one
 * helper per element kind, while number() handles the values that may be missing or not finite.
 */
#include "bridge/http/SnapshotJson.h"

#include <cmath>

namespace Http {

namespace {

using Json = nlohmann::ordered_json;

// JSON has no literal for these values, and the library would dump them as null, which here means
// a missing value.
Json number(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return v;
}
Json number(std::optional<double> v) { return v ? number(*v) : Json(nullptr); }
Json number(std::optional<unsigned> v) { return v ? Json(*v) : Json(nullptr); }

Json fanJson(FanSnapshot const& f) {
  Json j;
  j["id"] = f.id;
  j["group"] = f.group;
  j["label"] = f.label;
  j["configured"] = f.configured;
  j["maxRpm"] = f.maxRpm;
  j["request"] = number(f.request);
  j["target"] = number(f.target);
  j["pwm"] = number(f.pwm);
  // The register as a percentage: 145 gives 145 * 100 / 255, about 56.9. The constant 100.0 keeps
  // the division in floating point.
  j["duty"] = f.pwm ? number(*f.pwm * 100.0 / 255.0) : Json(nullptr);
  j["rpm"] = number(f.rpm);
  j["speed"] = number(f.speed);
  j["health"] = number(f.health);
  j["polls"] = f.polls;
  return j;
}

Json sensorJson(SensorSnapshot const& s) {
  Json j;
  j["input"] = s.input;
  j["label"] = s.label;
  j["configured"] = s.configured;
  j["offset"] = number(s.offset);
  j["board"] = number(s.board);
  j["temperature"] = number(s.temperature);
  j["maxTemperature"] = number(s.maximum);
  j["maxTemperatureTime"] = number(s.maximumTime);
  j["health"] = number(s.health);
  j["readings"] = s.readings;
  j["rejections"] = s.rejections;
  return j;
}

Json ledJson(LedSnapshot const& l) {
  Json j;
  j["name"] = l.name;
  j["hasRed"] = l.hasRed;
  j["hasGreen"] = l.hasGreen;
  j["red"] = l.redLit;
  j["green"] = l.greenLit;
  // The three keys ending in Lit carry the requested setting; red and green above carry what the
  // pins show.
  j["greenLit"] = l.settingGreen;
  j["redLit"] = l.settingRed;
  j["redGreenLit"] = l.settingRedGreen;
  j["flashPeriod"] = number(l.flashPeriod);
  return j;
}

}  // namespace

nlohmann::ordered_json snapshotJson(BoardSnapshot const& b) {
  Json j;
  j["cell"] = b.cell;
  j["source"] = b.source;
  j["chip"] = b.chip;
  j["t"] = number(b.time);
  j["until"] = number(b.until);
  j["realtime"] = b.realtime;
  j["running"] = b.running;
  j["opMode"] = b.opMode;
  j["opModeName"] = b.opMode == 0   ? "normalMode"
                    : b.opMode == 1 ? "diagsMode"
                                    : "opMode " + std::to_string(b.opMode);
  j["callbackErrors"] = b.callbackErrors;
  j["accesses"] = {{"read", b.accesses.reads}, {"write", b.accesses.writes}, {"aux", b.accesses.auxWrites}};
  // Assigned before the loop so that a board without fans yields [] instead of lacking the key.
  j["fans"] = Json::array();
  for (auto const& f : b.fans) j["fans"].push_back(fanJson(f));
  j["sensors"] = Json::array();
  for (auto const& s : b.sensors) j["sensors"].push_back(sensorJson(s));
  j["leds"] = Json::array();
  for (auto const& l : b.leds) j["leds"].push_back(ledJson(l));
  return j;
}

}  // namespace Http
