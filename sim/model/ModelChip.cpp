/*
 * Answers register reads and writes for a simulated hardware monitor out of live fan and
 * temperature models, with plain byte storage behind them. Writes and pokes meet in store, which
 * passes a changed duty byte to the fans of its group and a changed pin byte to the LED blocks
 * using it. Reads and peeks meet in value, which asks the models first and the storage otherwise.
 * A change to a fan must go through driveIs, because a node's airflow is worked out late, from the
 * fans as they stand, and so must be fixed before they change.
 */
#include "sim/model/ModelChip.h"

#include <algorithm>
#include <cmath>

#include "kiv/ActivityManager.h"
#include "scenario/RegisterMap.h"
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

ModelChip::ModelChip(PowerOn const& powerOn, LedObserver ledObserver)
    : seed_(powerOn.seed), ledObserver_(std::move(ledObserver)) {
  duties_.fill(kDutyReset);
  // Set ahead of the power-on registers, so that an entry there for the same offset wins.
  bytes_[RM::kCalibration] = powerOn.calibration;
  for (auto const& [offset, value] : powerOn.registers) {
    if (unsigned const g = dutyGroup(offset)) {
      duties_[g] = value;
    } else {
      bytes_[offset] = value;
    }
  }
  calibration_ = &bytes_[RM::kCalibration];
}

// Scales the byte so that 0xFF gives exactly 1.0 and 0x80 gives 128/255, about 0.502.
double ModelChip::duty(unsigned group) const {
  if (!RM::hasGroup(group)) return 1.0;
  return stored(RM::dutyRegister(group)) / 255.0;
}

// The order matters: the cooled nodes take their airflow while the fans still hold the old drive,
// and only then does change run. Reversed, the stretch already past would be computed with the new
// drive. A node whose stretch starts at now has no past to account for, so it skips the airflow.
template <class Cools, class Change>
void ModelChip::driveIs(Cools const& cools, Change const& change) {
  double const now = Kiv::now();
  for (auto& [input, s] : sensors_) {
    if (!cools(s)) continue;
    if (s.node.needsAirflow() && s.node.since() < now) s.node.airflowIs(airflow(s.node, s.node.since()));
    s.node.settleAt(now);
  }
  change();
  // Outdates the shared airflow in allFans_, which may have been computed for this same moment a
  // few lines above.
  ++fanChanges_;
}

// Returns a reference to a member that a later call may overwrite, so use it before asking again.
// A node without a fan list shares one sum, reused while both the time and fanChanges_ match; a
// listed id that has no fan adds nothing.
Airflow const& ModelChip::airflow(ThermalModel const& node, double t) {
  if (!node.fans()) {
    if (allFansChanges_ != fanChanges_ || allFansAt_ != t) {
      allFans_.clear();
      for (auto const& [id, fan] : fans_) fan.addAirflow(allFans_, t);
      allFansChanges_ = fanChanges_;
      allFansAt_ = t;
    }
    return allFans_;
  }
  scratch_.clear();
  for (unsigned id : *node.fans()) {
    if (auto it = fans_.find(id); it != fans_.end()) it->second.addAirflow(scratch_, t);
  }
  return scratch_;
}

double ModelChip::temperature(ThermalModel& node) {
  if (node.needsAirflow()) node.airflowIs(airflow(node, node.since()));
  return node.temperature(Kiv::now());
}

U8 ModelChip::value(U32 offset) {
  // Tach counts: low byte at the fan's base, high byte next.
  if (offset >= RM::tachLowRegister(RM::kFirstFan) && offset <= RM::tachLowRegister(RM::kLastFan) + 1) {
    // Fans lie 5 registers apart: rel 6 is the second fan's high byte (6 / 5 = 1, 6 % 5 = 1),
    // while rel 7 is no tach byte and falls through to storage, as does a fan id without a model.
    unsigned const rel = offset - RM::tachLowRegister(RM::kFirstFan);
    unsigned const id = RM::kFirstFan + rel / 5;
    if (rel % 5 <= 1) {
      if (FanModel* fan = fanAt_[id]) {
        U16 const count = fan->tachCount(Kiv::now(), seed_, id, kTachWindow);
        return static_cast<U8>(rel % 5 == 0 ? count & 0xFF : count >> 8);
      }
    }
  }
  // Temperature readings: low byte at the input's base, high byte next.
  if (offset >= RM::tempLowRegister(0) && offset < RM::tempLowRegister(RM::kTempInputs)) {
    // Inputs lie 4 registers apart: rel 9 is input 2's high byte.
    unsigned const rel = offset - RM::tempLowRegister(0);
    if (rel % 4 <= 1) {
      if (Sensor* sensor = sensorAt_[rel / 4]) {
        U16 const reading = this->reading(*sensor);
        return static_cast<U8>(rel % 4 == 0 ? reading & 0xFF : reading >> 8);
      }
    }
  }
  return stored(offset);
}

// A fault answers before the cache and leaves it alone, so the node's own temperature is
// unaffected by it. The code step is kept for the whole chip and recomputed only when the
// calibration byte differs.
U16 ModelChip::reading(Sensor& s) {
  switch (s.fault) {
    case SensorFault::open: return kFullScale;
    case SensorFault::shortCircuit: return kLowestCode;
    case SensorFault::none: break;
  }
  // Both bytes of a reading ask at one time: the code is worked out once.
  double const now = Kiv::now();
  U8 const calibration = *calibration_;
  if (now != s.readingAt || calibration != s.readingCalibration) {
    if (calibration != stepCalibration_) {
      step_ = temperatureStep(calibration);
      stepCalibration_ = calibration;
    }
    s.reading = encodeWithStep(temperature(s.node), step_);
    s.readingAt = now;
    s.readingCalibration = calibration;
  }
  return s.reading;
}

unsigned ModelChip::dutyGroup(U32 offset) {
  // An offset 16 below the first register wraps to 0xFFFFFFF0, which divides by 16 but gives far
  // too large a group, so the range test rejects it.
  U32 const rel = offset - RM::dutyRegister(RM::kFirstGroup);  // wraps below the first
  if (rel % 16 != 0 || rel / 16 > RM::kLastGroup - RM::kFirstGroup) return 0;
  return RM::kFirstGroup + rel / 16;
}

// Looks up with find, so reading an unknown register yields 0 without creating an entry.
U8 ModelChip::stored(U32 offset) const {
  if (unsigned const g = dutyGroup(offset)) return duties_[g];
  auto it = bytes_.find(offset);
  return it == bytes_.end() ? U8{0} : it->second;
}

bool ModelChip::auxWrite(U32, U8) { return true; }

bool ModelChip::byteRead(U32 offset, U8* buffer) {
  if (!buffer) return false;
  *buffer = value(offset);
  return true;
}

bool ModelChip::byteWrite(U32 offset, U8 value) {
  store(offset, value);
  return true;
}

void ModelChip::poke(U32 offset, U8 value) { store(offset, value); }

U8 ModelChip::peek(U32 offset) { return value(offset); }

void ModelChip::store(U32 offset, U8 value) {
  unsigned const g = dutyGroup(offset);
  // A byte not yet stored is created as 0 here, so a first write of 0 counts as unchanged.
  U8& byte = g != 0 ? duties_[g] : bytes_[offset];
  U8 const before = byte;
  byte = value;
  if (value == before) return;  // an unchanged byte changes nothing
  // A new duty drives every fan of its group anew.
  if (g != 0 && !groupFans_[g].empty()) {
    // Only nodes with this group's bit set are settled, so the groups masks must be kept current
    // whenever fans or sensors change.
    driveIs([g](Sensor const& s) { return (s.groups >> g & 1) != 0; },
            [&] {
              double const now = Kiv::now();
              for (FanModel* fan : groupFans_[g]) fan->dutyIs(value / 255.0, now);
            });
  }
  for (auto& [name, led] : leds_) {
    if (led.red == offset || led.green == offset) decode(name, led, true);
  }
}

// The new state is kept even when not reported, since the next call compares against it. If red
// and green sit in different registers, switching both takes two writes and can report the state
// in between.
void ModelChip::decode(std::string const& name, Led& led, bool report) {
  bool const red = lit(led.red);
  bool const green = lit(led.green);
  bool const changed = red != led.redLit || green != led.greenLit;
  led.redLit = red;
  led.greenLit = green;
  if (!changed || !report) return;
  if (ledObserver_) ledObserver_(name, red, green);
}

// The caller passes the old group because the fan already holds its new one. The fan must be in
// the old group's list: the erase relies on find succeeding.
void ModelChip::groupIs(FanModel& fan, unsigned from) {
  unsigned const to = fan.group();
  if (from == to) return;
  if (RM::hasGroup(from)) {
    auto& fans = groupFans_[from];
    fans.erase(std::find(fans.begin(), fans.end(), &fan));
  }
  if (RM::hasGroup(to)) groupFans_[to].push_back(&fan);
}

// Fans in groups 1 and 3 give 0b1010. Fans not yet added set no bit, which is why fanIs recomputes
// the masks.
unsigned ModelChip::groupsOf(ThermalModel const& node) const {
  unsigned groups = 0;
  if (!node.fans()) {
    for (unsigned g = RM::kFirstGroup; g <= RM::kLastGroup; ++g) {
      if (!groupFans_[g].empty()) groups |= 1u << g;
    }
    return groups;
  }
  for (unsigned id : *node.fans()) {
    if (auto it = fans_.find(id); it != fans_.end() && RM::hasGroup(it->second.group())) {
      groups |= 1u << it->second.group();
    }
  }
  return groups;
}

void ModelChip::fanIs(FanInput const& input) {
  double const now = Kiv::now();
  bool regrouped = false;
  driveIs([&](Sensor const& s) { return s.node.cooledBy(input.id); },
          [&] {
            if (auto it = fans_.find(input.id); it != fans_.end()) {
              // Read before inputIs replaces the group.
              unsigned const from = it->second.group();
              it->second.inputIs(input, duty(input.group), now);
              groupIs(it->second, from);
              regrouped = from != input.group;
            } else {
              FanModel& fan = fans_.emplace(input.id, FanModel(input, duty(input.group), now)).first->second;
              // Map entries keep their address, so the pointer stays good. A fan with an id
              // outside the tach registers still turns and cools.
              if (RM::hasFan(input.id)) fanAt_[input.id] = &fan;
              groupIs(fan, 0);
              regrouped = true;
            }
          });
  // The masks are rebuilt after the lists have changed, as groupsOf reads those lists for nodes
  // cooled by every fan.
  if (!regrouped) return;
  for (auto& [n, s] : sensors_) {
    if (s.node.cooledBy(input.id)) s.groups = groupsOf(s.node);
  }
}

// Replacing a sensor's physics keeps its fault setting. For a new one, the probe serves only to
// tell airflow which fans cool the node.
void ModelChip::sensorIs(ThermalInput const& input) {
  double const now = Kiv::now();
  Sensor* sensor = nullptr;
  if (auto it = sensors_.find(input.input); it != sensors_.end()) {
    sensor = &it->second;
    temperature(sensor->node);  // the old physics up to now
    sensor->node.inputIs(input, now);
  } else {
    // The start is the steady state of the airflow the node's fans give now.
    ThermalModel const probe(input, 0.0, now);
    sensor = &sensors_.emplace(input.input, Sensor{ThermalModel(input, airflow(probe, now).initial(), now)})
                  .first->second;
    if (RM::hasTempInput(input.input)) sensorAt_[input.input] = sensor;
  }
  sensor->groups = groupsOf(sensor->node);
}

void ModelChip::ledIs(LedPins const& pins) {
  for (U32 pin : {pins.red, pins.green}) {
    // Without this a missing pin byte would read 0, which means lit. A byte already stored is
    // kept, and a duty register is skipped because its byte lives in duties_.
    if (pin != kNoPin && dutyGroup(pin) == 0 && !bytes_.count(pin)) bytes_[pin] = kPinReset;
  }
  auto [it, added] = leds_.try_emplace(pins.name);
  it->second.red = pins.red;
  it->second.green = pins.green;
  // A new block starts from what its pins show; a replaced one reports a change.
  decode(pins.name, it->second, !added);
}

// An unknown id is ignored. The stall goes through driveIs because it alters the airflow over the
// nodes this fan cools.
void ModelChip::fanStalledIs(unsigned id, bool stalled) {
  if (auto it = fans_.find(id); it != fans_.end()) {
    driveIs([&](Sensor const& s) { return s.node.cooledBy(id); },
            [&] { it->second.stalledIs(stalled, Kiv::now()); });
  }
}

// Changes only what the reading registers show, so no node needs settling.
void ModelChip::sensorFaultIs(unsigned input, SensorFault fault) {
  if (auto it = sensors_.find(input); it != sensors_.end()) it->second.fault = fault;
}

std::optional<double> ModelChip::fanRpm(unsigned id) {
  auto it = fans_.find(id);
  if (it == fans_.end()) return std::nullopt;
  return it->second.rpm(Kiv::now());
}

// Gives the node's temperature itself, whatever fault its input has.
std::optional<double> ModelChip::sensorTemperature(unsigned input) {
  auto it = sensors_.find(input);
  if (it == sensors_.end()) return std::nullopt;
  return temperature(it->second.node);
}

}  // namespace Sim::Model
