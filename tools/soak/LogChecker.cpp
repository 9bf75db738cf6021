/*
 * Replays the board from the log's action lines and holds each register access against it. When
 * time moves on, line() first lets overdue() look for missed reads and then applies the line, so
 * lines must arrive in time order and end() comes last. Reads push the deadlines forward, and each
 * change of an element makes ownersChanged() rebuild the offsets that access() must not see.
 * Violations are collected and do not stop the check.
 */
#include "tools/soak/LogChecker.h"

#include <algorithm>

#include <sstream>

#include "scenario/RegisterMap.h"

namespace Soak {

namespace {

using Json = nlohmann::json;
using namespace Sim::RegisterMap;

constexpr double kEps = 1e-6;
constexpr double kFanPeriod = 2.0;
constexpr double kSensorPeriod = 1.0;
constexpr double kSensorBackOff = 120.0;
constexpr int kSensorFailed = 3;
constexpr int kFanWorking = 1;
constexpr std::uint32_t kAbsentPin = 0xFFFFFFFF;

std::uint32_t tachHigh(unsigned id) { return tachLowRegister(id) + 1; }
std::uint32_t groupBase(unsigned group) { return dutyRegister(group) - 3; }

// Registers every set-up touches whoever is present: the thermal control
// bytes and the calibration.
bool shared(std::uint32_t offset) {
  return offset == 1169 || offset == 1170 || offset == 1254 || offset == 1256 || offset == kCalibration;
}

std::string hex(std::uint32_t offset) {
  std::ostringstream s;
  s << "0x" << std::hex << offset;
  return s.str();
}

}  // namespace

LogChecker::LogChecker(Sim::Scenario const& scenario) : diags_(scenario.opMode == 1) {
  for (auto const& f : scenario.fans) fanIs(f.id, f.group, 0.0, false);
  for (auto const& s : scenario.sensors) sensorIs(s.input, 0.0);
  for (auto const& l : scenario.leds) leds_[l.name] = {l.red, l.green};
  ownersChanged();
}

void LogChecker::violation(double t, std::string what) { violations_.push_back({t, std::move(what)}); }

void LogChecker::fanIs(unsigned id, unsigned group, double t, bool replace) {
  Fan& f = fans_[id];
  // Must be read before present is set below. A removed fan keeps its record with setUp unchanged,
  // so present has to count too: a fan that comes back is set up anew.
  bool const wasSetUp = f.present && f.setUp;
  f.present = true;
  f.group = group;
  // A replaced fan keeps the set-up it has; one that had none (or a new
  // fan) is set up now if the chip has registers for it.
  if (replace && wasSetUp) return;
  // In normal mode, a fan added with group 6 is not set up and has no deadline; replaced with
  // group 2 at 100 s, it is due by 102 s.
  f.setUp = hasFan(id) && hasGroup(group);
  f.deadline = f.setUp && !diags_ ? t + kFanPeriod : kNever;
}

void LogChecker::sensorIs(unsigned input, double t) {
  Sensor& s = sensors_[input];
  // A replaced sensor keeps its last health, and with it the 120 s or 1 s allowance; one that
  // returns after removal starts from 0.
  if (!s.present) s.health = 0;
  s.present = true;
  s.lastRead = t;
}

// Rebuilt from scratch because owners can overlap: with fans 1 and 2 both in group 3, removing fan
// 1 forbids its tach registers, but the group's four stay allowed until fan 2 goes too. Offsets
// that no element has owned are never forbidden.
void LogChecker::ownersChanged() {
  std::set<std::uint32_t> owned;
  for (auto const& [id, f] : fans_) {
    if (!f.present || !f.setUp) continue;
    owned.insert({tachLowRegister(id), tachHigh(id), tachLowRegister(id) - 3});
    // A replaced fan that keeps its set-up may now carry a group the chip has not, which owns no
    // registers.
    if (hasGroup(f.group)) {
      for (std::uint32_t k = 0; k < 4; ++k) owned.insert(groupBase(f.group) + k);
    }
  }
  for (auto const& [input, s] : sensors_) {
    if (s.present && hasTempInput(input)) owned.insert({tempLowRegister(input), tempLowRegister(input) + 1});
  }
  for (auto const& [name, l] : leds_) {
    for (std::uint32_t pin : {l.red, l.green}) {
      if (pin != kAbsentPin) owned.insert(pin);
    }
  }
  everOwned_.insert(owned.begin(), owned.end());
  forbidden_.clear();
  for (std::uint32_t o : everOwned_) {
    if (!owned.count(o) && !shared(o)) forbidden_.insert(o);
  }
}

void LogChecker::action(Json const& l, double t) {
  ++totals_.actions;
  std::string const a = l.at("action");
  if (a == "opMode") {
    // Only 1 counts as diagnostics. For any other value the deadline becomes t itself, so each
    // poll must carry the time stamp of the mode change.
    diags_ = l.at("value") == 1;
    // Entering diagnostics stops the polls; any other mode polls every fan at once.
    for (auto& [id, f] : fans_) f.deadline = f.present && f.setUp && !diags_ ? t : kNever;
  } else if (a == "addFan" || a == "replaceFan") {
    fanIs(l.at("id"), l.at("group"), t, a == "replaceFan");
    ownersChanged();
  } else if (a == "removeFan") {
    Fan& f = fans_[l.at("fan").get<unsigned>()];
    f.present = false;
    f.deadline = kNever;
    ownersChanged();
  } else if (a == "addSensor" || a == "replaceSensor") {
    sensorIs(l.at("input"), t);
    ownersChanged();
  } else if (a == "removeSensor") {
    sensors_[l.at("sensor").get<unsigned>()].present = false;
    ownersChanged();
  } else if (a == "addLed" || a == "replaceLed") {
    leds_[l.at("name")] = {l.at("red"), l.at("green")};
    ownersChanged();
  } else if (a == "removeLed") {
    leds_.erase(l.at("led").get<std::string>());
    ownersChanged();
  } else if (a == "fault" && l.contains("fan")) {
    // Kept by fan id and not cleared on removal or replacement: a stalled fan that is added again
    // still counts as stalled.
    if (l.at("kind") == "stall") {
      stalled_.insert(l.at("fan").get<unsigned>());
    } else {
      stalled_.erase(l.at("fan").get<unsigned>());
    }
  }
}

void LogChecker::access(Json const& l, double t) {
  ++totals_.accesses;
  // A faulted read still renews the deadline below: the cadence asks for the attempt, not for its
  // success.
  if (l.contains("fault")) ++totals_.faulted;
  std::uint32_t const offset = l.at("offset");
  if (offset == kAbsentPin) violation(t, "access at the absent-pin offset 0xffffffff");
  if (forbidden_.count(offset))
    violation(t, l.at("ev").get<std::string>() + " at " + hex(offset) + " of a removed element");
  if (l.at("ev") != "read") return;
  if (offset >= tachLowRegister(kFirstFan) && offset <= tachHigh(kLastFan) && (offset - 1124) % 5 == 1) {
    // One tach register per fan stands for the poll, so a poll is counted once: offset 1130 gives
    // (1130 - 1124) % 5 = 1 and id 5 / 5 = 1. Sensors work alike: 1181 gives input 8 / 4 = 2.
    unsigned const id = (offset - 1125) / 5;
    auto it = fans_.find(id);
    if (it != fans_.end() && it->second.present && it->second.setUp) {
      ++totals_.fanPolls;
      it->second.deadline = diags_ ? kNever : t + kFanPeriod;
    }
  } else if (offset >= tempLowRegister(0) && offset < tempLowRegister(kTempInputs) &&
             (offset - 1173) % 4 == 0) {
    auto it = sensors_.find((offset - 1173) / 4);
    if (it != sensors_.end() && it->second.present) {
      ++totals_.sensorReads;
      it->second.lastRead = t;
    }
  }
}

void LogChecker::overdue(double t) {
  for (auto& [id, f] : fans_) {
    if (f.deadline + kEps < t) {
      std::ostringstream what;
      what << "fan " << id << " not polled by " << f.deadline << " s";
      violation(t, what.str());
      f.deadline = kNever;
    }
  }
  for (auto& [input, s] : sensors_) {
    if (!s.present || !hasTempInput(input)) continue;
    double const allowed = s.health == kSensorFailed || s.health == 0 ? kSensorBackOff : kSensorPeriod;
    if (s.lastRead + allowed + kEps < t) {
      std::ostringstream what;
      what << "sensor " << input << " not read from " << s.lastRead << " s for " << allowed << " s";
      violation(t, what.str());
      // Restarts the count, so a sensor that stays silent is reported once per further period and
      // not on every line. A fan is reported once, until something sets a new deadline.
      s.lastRead = t;
    }
  }
}

void LogChecker::line(Json const& l) {
  ++totals_.lines;
  double const t = l.at("t").is_number() ? l.at("t").get<double>() : lastT_;
  // Checked before the line takes effect and only when time advances, so reads that share the
  // deadline's time stamp count in whatever order they stand. With a deadline of 12, a poll at
  // 12.0 is in time and one at 12.5 is late.
  if (t > lastT_) {
    overdue(t);
    lastT_ = t;
  }
  auto const& ev = l.at("ev").get_ref<std::string const&>();
  if (ev == "read" || ev == "write" || ev == "aux") {
    access(l, t);
  } else if (ev == "action") {
    action(l, t);
  } else if (ev == "error") {
    error(l.at("msg").get<std::string>());
  } else if (ev == "status") {
    if (l.at("attr") != "hwStatus") return;
    if (l.contains("sensor")) {
      sensors_[l.at("sensor").get<unsigned>()].health = l.at("value");
    } else if (l.at("value") == kFanWorking && stalled_.count(l.at("fan").get<unsigned>())) {
      violation(t, "stalled fan " + std::to_string(l.at("fan").get<unsigned>()) + " reported working");
    }
  }
}

void LogChecker::error(std::string const& message) {
  // The texts of the simulated bus's thrown access and of the speed setter's range check.
  static constexpr char const* kThrownAccess = "failed: bus fault";
  static constexpr char const* kSpeedOutOfRange =
      "FanSpeed::value < FanSpeed::min or > FanSpeed::max not allowed";
  static constexpr std::size_t kKept = 5;
  ++totals_.errors;
  // A message counts in one class at most, which keeps the subtraction in
  // Totals::unexpectedErrors() from going below zero. Of the others the first five distinct texts
  // are kept, while repeats still count in errors.
  if (message.find(kThrownAccess) != std::string::npos) {
    ++totals_.faultErrors;
  } else if (message.find(kSpeedOutOfRange) != std::string::npos) {
    ++totals_.rangeErrors;
  } else if (unexpectedErrors_.size() < kKept && std::find(unexpectedErrors_.begin(), unexpectedErrors_.end(),
                                                           message) == unexpectedErrors_.end()) {
    unexpectedErrors_.push_back(message);
  }
}

void Totals::add(Totals const& o) {
  // A new counter needs a line here, or the sum over all runs leaves it out.
  lines += o.lines;
  actions += o.actions;
  accesses += o.accesses;
  faulted += o.faulted;
  errors += o.errors;
  faultErrors += o.faultErrors;
  rangeErrors += o.rangeErrors;
  fanPolls += o.fanPolls;
  sensorReads += o.sensorReads;
}

// The added 2 * kEps outweighs the tolerance in overdue(): with until at 100, an unmet deadline of
// 100 is reported, as 100 + 1e-6 < 100 + 2e-6.
void LogChecker::end(double until) {
  // Expiries at exactly the end still run; anything due before it is late.
  overdue(until + 2 * kEps);
}

}  // namespace Soak
