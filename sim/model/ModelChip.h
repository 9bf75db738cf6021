// Sim::Model::ModelChip: the physical model of the chip's hardware monitor
// ("chip": "model"), answering the agent's register accesses the way the
// board would.
//
// - Fans (FanModel): each rotor follows the PWM duty register of its group
//   (several fans may share one); a fan whose group has no duty register
//   runs at full duty, as an unconnected PWM input does. Its tach registers
//   hold the count for the rotor's current speed, with noise.
// - Temperatures (ThermalModel): each input's node is heated by its load and
//   cooled by its fans' airflow toward ambient; its reading registers encode
//   the node's temperature through the calibration byte in register 1258
//   (TempEncoding). An open input reads full scale, a shorted one the lowest
//   code.
// - LEDs: every write or poke of a block's pin register is decoded (bit 5 set:
//   output off; else bit 6 low: lit); a change of a block's state is logged
//   as an "led" line and told to the LED observer. A pin never written reads
//   0x20 (output off) unless the scenario says otherwise.
// Every other register is plain storage (auxWrite changes nothing).
//
// Time: the model advances on a fixed grid of simulated time (kStep), up to
// Kiv::now(), before every access, poke, peek or query: the state at any time
// depends only on the writes made before it, never on how often the chip is
// looked at, so virtual and real time, logging and plotting all see the same
// board. The tach noise of a step is a hash of (seed, fan, step).
#pragma once
#include <functional>
#include <map>
#include <string>
#include <unordered_map>

#include "sim/Chip.h"
#include "sim/EventLog.h"
#include "sim/model/FanModel.h"
#include "sim/model/ThermalModel.h"

namespace Sim::Model {

class ModelChip : public Chip {
 public:
  static constexpr double kStep = 0.05;  // seconds
  using LedObserver = std::function<void(std::string const& name, bool red, bool green)>;

  ModelChip(Scenario const& scenario, EventLog& log);

  bool auxWrite(U32 offset, U8 value) override;
  bool byteRead(U32 offset, U8* buffer) override;
  bool byteWrite(U32 offset, U8 value) override;
  void poke(U32 offset, U8 value) override;
  U8 peek(U32 offset) override;

  void fanIs(FanEntry const& entry) override;
  void sensorIs(SensorEntry const& entry) override;
  void ledIs(LedEntry const& entry) override;
  void faultIs(FaultArg const& fault) override;

  std::optional<double> fanRpm(unsigned id) override;
  std::optional<double> sensorTemperature(unsigned input) override;

  void ledObserverIs(LedObserver observer) { ledObserver_ = std::move(observer); }

 private:
  // Brings the model to Kiv::now().
  void advance();
  struct Sensor {
    ThermalModel node;
    FaultKind fault = FaultKind::none;
  };
  struct Led {
    U32 red = kNoPin;
    U32 green = kNoPin;
    bool redLit = false;
    bool greenLit = false;
  };

  void store(U32 offset, U8 value);
  U8 value(U32 offset) const;
  double duty(unsigned group) const;
  double airflow(ThermalModel const& node) const;
  void decode(std::string const& name, Led& led, bool report);

  EventLog& log_;
  std::uint64_t seed_;
  std::unordered_map<U32, U8> bytes_;
  std::map<unsigned, FanModel> fans_;
  std::map<unsigned, Sensor> sensors_;
  std::map<std::string, Led> leds_;
  std::uint64_t step_ = 0;  // grid steps done: the model stands at step_ * kStep
  LedObserver ledObserver_;
};

}  // namespace Sim::Model
