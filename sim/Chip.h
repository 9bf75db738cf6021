// Sim::Chip: the chip behind the board's hardware access object, as the
// simulator drives it.
//
// The agent sees only the Fru::HamImpl operations. The simulator also pokes
// bytes the way the hardware itself would change them (no access happens, so
// nothing is logged), peeks at register contents for its summary, and hands
// new hardware and faults to the model chip. The plain register chip has no
// physics: it ignores both.
#pragma once
#include <optional>
#include <string>

#include "fru/HamImpl.h"
#include "scenario/RegisterMap.h"
#include "sim/model/PhysicsInputs.h"

namespace Sim {

class Chip : public Fru::HamImpl {
 public:
  virtual void poke(U32 offset, U8 value) = 0;
  // The byte a read would deliver now, without an access.
  virtual U8 peek(U32 offset) = 0;
  // Is the LED element on this pin register lit now? kNoPin: there is none.
  bool lit(U32 pin) { return pin != kNoPin && RegisterMap::pinLit(peek(pin)); }
  // What an LED block with these pins shows: "dark", "red", "green" or "red+green".
  std::string ledState(U32 red, U32 green) {
    bool const r = lit(red);
    bool const g = lit(green);
    return r && g ? "red+green" : r ? "red" : g ? "green" : "dark";
  }
  // The PWM duty of a fan-control group in percent; none for a group without a register.
  std::optional<double> dutyPercent(unsigned group) {
    if (!RegisterMap::hasGroup(group)) return std::nullopt;
    return peek(RegisterMap::dutyRegister(group)) * 100.0 / 255.0;
  }

  // Hardware that the board gains, has replaced or breaks. Removing a
  // record from the configuration takes nothing off the board, so there is
  // no removal here: the fan goes on turning, the LED keeps its state.
  virtual void fanIs(Model::FanInput const&) {}
  virtual void sensorIs(Model::ThermalInput const&) {}
  virtual void ledIs(Model::LedPins const&) {}
  virtual void fanStalledIs(unsigned /*id*/, bool /*stalled*/) {}
  virtual void sensorFaultIs(unsigned /*input*/, Model::SensorFault) {}

  // What the hardware is doing, where the chip models it (at Kiv::now()).
  virtual std::optional<double> fanRpm(unsigned /*id*/) { return std::nullopt; }
  virtual std::optional<double> sensorTemperature(unsigned /*input*/) { return std::nullopt; }
  // The true speed of the rotor whose tach count a register (either byte) holds.
  std::optional<double> rotorRpmAt(U32 offset) {
    for (unsigned f = RegisterMap::kFirstFan; f <= RegisterMap::kLastFan; ++f)
      if (offset - RegisterMap::tachLowRegister(f) <= 1) return fanRpm(f);
    return std::nullopt;
  }
};

}  // namespace Sim
