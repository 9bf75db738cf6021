// Sim::Model::ModelChip: the physical model of the chip's hardware monitor
// ("chip": "model"), answering the agent's register accesses the way the
// board would, from its own physics inputs (PhysicsInputs.h).
#pragma once
#include <array>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>

#include "sim/Chip.h"
#include "sim/model/FanModel.h"
#include "sim/model/ThermalModel.h"

namespace Sim::Model {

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
//   output off; else bit 6 low: lit); a change of a block's state is told to
//   the LED observer. A pin never written reads 0x20 (output off) unless the
//   power-on registers say otherwise.
// Every other register is plain storage (auxWrite changes nothing).
//
// Time: the model is event-driven. A fan's drive changes only when its
// group's duty byte changes (a write or a poke), a stall starts or ends, or
// the fan is replaced; at that moment the nodes it cools are brought to it,
// and from then on every rotor and node has its exact solution (FanModel,
// ThermalModel). What the chip shows at Kiv::now() depends only on those
// moments and on the time, never on how often it is looked at, so virtual
// and real time, logging and plotting all see the same board. The tach
// noise is a hash of (seed, fan, the chip's 50 ms counting window), so it
// too depends on the time alone.
class ModelChip : public Chip {
 public:
  // The tach counter's window: a new noisy count every 50 ms.
  static constexpr double kTachWindow = 0.05;  // seconds
  // Told of every change of what an LED block shows, as it happens.
  using LedObserver = std::function<void(std::string const& name, bool red, bool green)>;

  ModelChip(PowerOn const& powerOn, LedObserver ledObserver);
  // Keeps pointers into its own tables.
  ModelChip(ModelChip const&) = delete;
  ModelChip& operator=(ModelChip const&) = delete;

  bool auxWrite(U32 offset, U8 value) override;
  bool byteRead(U32 offset, U8* buffer) override;
  bool byteWrite(U32 offset, U8 value) override;
  void poke(U32 offset, U8 value) override;
  U8 peek(U32 offset) override;

  void fanIs(FanInput const& input) override;
  void sensorIs(ThermalInput const& input) override;
  void ledIs(LedPins const& pins) override;
  void fanStalledIs(unsigned id, bool stalled) override;
  void sensorFaultIs(unsigned input, SensorFault fault) override;

  std::optional<double> fanRpm(unsigned id) override;
  std::optional<double> sensorTemperature(unsigned input) override;

 private:
  struct Sensor {
    ThermalModel node;
    SensorFault fault = SensorFault::none;
    unsigned groups = 0;  // bit g: a fan of PWM group g cools the node
    // The last reading's code, at readingAt with readingCalibration.
    double readingAt = -1;
    U8 readingCalibration = 0;
    U16 reading = 0;
  };
  struct Led {
    U32 red = kNoPin;
    U32 green = kNoPin;
    bool redLit = false;
    bool greenLit = false;
  };

  void store(U32 offset, U8 value);
  // The group whose PWM duty register this offset is, else 0 (no group).
  static unsigned dutyGroup(U32 offset);
  U8 value(U32 offset);  // what a read delivers
  U8 stored(U32 offset) const;
  U16 reading(Sensor& sensor);  // the 16-bit temperature reading now
  double duty(unsigned group) const;
  // Changes fans' drive at now: the nodes cools(sensor) names are brought to now first.
  template <class Cools, class Change>
  void driveIs(Cools const& cools, Change const& change);
  // Moves a fan whose group was `from` (0: none, a new fan) to the list of its group.
  void groupIs(FanModel& fan, unsigned from);
  // Bit g: a fan of PWM group g cools the node.
  unsigned groupsOf(ThermalModel const& node) const;
  // The node at now, given its airflow from where its stretch starts.
  double temperature(ThermalModel& node);
  // The airflow over the node from t on, with the fans as they are.
  Airflow const& airflow(ThermalModel const& node, double t);
  void decode(std::string const& name, Led& led, bool report);

  std::uint64_t seed_;
  // The PWM duty registers by group (written at every fan poll), and every other byte ever set.
  std::array<U8, RegisterMap::kLastGroup + 1> duties_{};
  std::unordered_map<U32, U8> bytes_;
  std::map<unsigned, FanModel> fans_;
  std::map<unsigned, Sensor> sensors_;
  std::map<std::string, Led> leds_;
  // The registers a read answers from the model, by fan id and input: the
  // entries of fans_ and sensors_ (null where none), found without a search.
  std::array<FanModel*, RegisterMap::kLastFan + 1> fanAt_{};
  std::array<Sensor*, RegisterMap::kTempInputs> sensorAt_{};
  U8 const* calibration_ = nullptr;  // the calibration byte in bytes_ (a node: it stays put)
  // The code step of the calibration stepCalibration_ (none yet: an impossible byte value).
  unsigned stepCalibration_ = 0x100;
  double step_ = 0;
  // The airflow of the nodes cooled by every fan, shared while no fan changes.
  Airflow allFans_;
  double allFansAt_ = -1;
  std::uint64_t fanChanges_ = 0;
  std::uint64_t allFansChanges_ = ~std::uint64_t{0};
  Airflow scratch_;  // the airflow of a node with its own fans
  std::vector<FanModel*> groupFans_[RegisterMap::kLastGroup + 1];
  LedObserver ledObserver_;
};

}  // namespace Sim::Model
