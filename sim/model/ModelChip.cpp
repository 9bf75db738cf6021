#include "sim/model/ModelChip.h"

#include <cmath>

#include "kiv/ActivityManager.h"
#include "sim/RegisterMap.h"
#include "sim/model/Noise.h"
#include "sim/model/TempEncoding.h"

namespace Sim::Model {

namespace RM = RegisterMap;

namespace {
// Out of reset every PWM output drives full duty, so fans cool before any
// software has run.
constexpr U8 kDutyReset = 0xFF;
// A pin register out of reset: the output driver is off.
constexpr U8 kPinReset = 0x20;
}  // namespace

ModelChip::ModelChip(Scenario const& scenario, EventLog& log) : log_(log), seed_(scenario.seed) {
  for (unsigned g = RM::kFirstGroup; g <= RM::kLastGroup; ++g) bytes_[RM::dutyRegister(g)] = kDutyReset;
  bytes_[RM::kCalibration] = scenario.calibration;
  for (auto const& [offset, value] : scenario.registers) bytes_[offset] = value;
}

void ModelChip::advance() {
  double const now = Kiv::now();
  // The grid point k stands at k * kStep; take every one not later than now.
  auto const target = static_cast<std::uint64_t>(std::floor(now / kStep + 1e-9));
  for (; step_ < target; ++step_) {
    // Airflow of this step from the rotors as they were at its start.
    for (auto& [input, s] : sensors_) s.node.step(airflow(s.node), kStep);
    for (auto& [id, fan] : fans_) fan.step(duty(fan.group()), kStep);
  }
}

double ModelChip::duty(unsigned group) const {
  if (!RM::hasGroup(group)) return 1.0;
  return value(RM::dutyRegister(group)) / 255.0;
}

double ModelChip::airflow(ThermalModel const& node) const {
  double a = 0.0;
  auto add = [&](FanModel const& fan) { a += fan.fullRpm() > 0 ? fan.rpm() / fan.fullRpm() : 0.0; };
  if (node.fans()) {
    for (unsigned id : *node.fans()) {
      if (auto it = fans_.find(id); it != fans_.end()) add(it->second);
    }
  } else {
    for (auto const& [id, fan] : fans_) add(fan);
  }
  return a;
}

U8 ModelChip::value(U32 offset) const {
  // Tach counts: low byte at the fan's base, high byte next.
  if (offset >= RM::tachLowRegister(RM::kFirstFan) && offset <= RM::tachLowRegister(RM::kLastFan) + 1) {
    unsigned const rel = offset - RM::tachLowRegister(RM::kFirstFan);
    unsigned const id = RM::kFirstFan + rel / 5;
    if (rel % 5 <= 1) {
      if (auto it = fans_.find(id); it != fans_.end()) {
        U16 const count = it->second.tachCount(gaussian(seed_, id, step_));
        return static_cast<U8>(rel % 5 == 0 ? count & 0xFF : count >> 8);
      }
    }
  }
  // Temperature readings: low byte at the input's base, high byte next.
  if (offset >= RM::tempLowRegister(0) && offset < RM::tempLowRegister(RM::kTempInputs)) {
    unsigned const rel = offset - RM::tempLowRegister(0);
    if (rel % 4 <= 1) {
      if (auto it = sensors_.find(rel / 4); it != sensors_.end()) {
        U16 reading = 0;
        switch (it->second.fault) {
          case FaultKind::open: reading = kFullScale; break;
          case FaultKind::shortCircuit: reading = kLowestCode; break;
          default: reading = encodeTemperature(it->second.node.temperature(), value(RM::kCalibration)); break;
        }
        return static_cast<U8>(rel % 4 == 0 ? reading & 0xFF : reading >> 8);
      }
    }
  }
  auto it = bytes_.find(offset);
  return it == bytes_.end() ? U8{0} : it->second;
}

bool ModelChip::auxWrite(U32, U8) {
  advance();
  return true;
}

bool ModelChip::byteRead(U32 offset, U8* buffer) {
  if (!buffer) return false;
  advance();
  *buffer = value(offset);
  return true;
}

bool ModelChip::byteWrite(U32 offset, U8 value) {
  advance();
  store(offset, value);
  return true;
}

void ModelChip::poke(U32 offset, U8 value) {
  advance();
  store(offset, value);
}

U8 ModelChip::peek(U32 offset) {
  advance();
  return value(offset);
}

void ModelChip::store(U32 offset, U8 value) {
  bytes_[offset] = value;
  for (auto& [name, led] : leds_) {
    if (led.red == offset || led.green == offset) decode(name, led, true);
  }
}

void ModelChip::decode(std::string const& name, Led& led, bool report) {
  bool const red = lit(led.red);
  bool const green = lit(led.green);
  bool const changed = red != led.redLit || green != led.greenLit;
  led.redLit = red;
  led.greenLit = green;
  if (!changed || !report) return;
  log_.led(name, red, green);
  if (ledObserver_) ledObserver_(name, red, green);
}

void ModelChip::fanIs(FanEntry const& entry) {
  advance();
  if (auto it = fans_.find(entry.id); it != fans_.end()) {
    it->second.entryIs(entry);
  } else {
    fans_.emplace(entry.id, FanModel(entry, duty(entry.group)));
  }
}

void ModelChip::sensorIs(SensorEntry const& entry) {
  advance();
  if (auto it = sensors_.find(entry.input); it != sensors_.end()) {
    it->second.node.entryIs(entry);
  } else {
    ThermalModel node(entry, 0.0);
    node = ThermalModel(entry, airflow(node));
    sensors_.emplace(entry.input, Sensor{node});
  }
}

void ModelChip::ledIs(LedEntry const& entry) {
  advance();
  for (U32 pin : {entry.red, entry.green}) {
    if (pin != kNoPin && !bytes_.count(pin)) bytes_[pin] = kPinReset;
  }
  auto [it, added] = leds_.try_emplace(entry.name);
  it->second.red = entry.red;
  it->second.green = entry.green;
  // A new block starts from what its pins show; a replaced one reports a change.
  decode(entry.name, it->second, !added);
}

void ModelChip::faultIs(FaultArg const& fault) {
  advance();
  if (fault.onFan) {
    if (auto it = fans_.find(fault.target); it != fans_.end()) it->second.stalledIs(fault.kind == FaultKind::stall);
  } else if (auto it = sensors_.find(fault.target); it != sensors_.end()) {
    it->second.fault = fault.kind;
  }
}

std::optional<double> ModelChip::fanRpm(unsigned id) {
  advance();
  auto it = fans_.find(id);
  if (it == fans_.end()) return std::nullopt;
  return it->second.rpm();
}

std::optional<double> ModelChip::sensorTemperature(unsigned input) {
  advance();
  auto it = sensors_.find(input);
  if (it == sensors_.end()) return std::nullopt;
  return it->second.node.temperature();
}

}  // namespace Sim::Model
