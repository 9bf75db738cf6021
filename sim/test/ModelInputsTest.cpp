// Building a board: the scenario's fans, sensors, LED blocks, faults and
// power-on bytes as the chip model takes them, in the model's own units.
#include "sim/ModelInputs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/Chip.h"

namespace {

// Only the percentages change on the way; speeds and time constants pass through as they are.
// tauUp and tauDown differ, so a swap of the two would show.
TEST(ModelInputs, FanPhysicsInTheModelsUnits) {
  Sim::FanEntry f;
  f.id = 3;
  f.group = 2;
  f.pulses = 4;
  f.maxRpm = 8000;
  f.physics.stallDuty = 20;
  f.physics.noise = 1.5;
  f.physics.minRpm = 900;
  f.physics.tauUp = 0.5;
  f.physics.tauDown = 4;
  Sim::Model::FanInput const in = Sim::fanInput(f);
  EXPECT_EQ(in.id, 3u);
  EXPECT_EQ(in.group, 2u);
  EXPECT_EQ(in.pulses, 4u);
  EXPECT_EQ(in.fullRpm, 8000.0) << "without fullRpm the fan reaches maxRpm at full duty";
  // Compared exactly against a division by 100. Multiplying by 0.01 instead could round to another
  // last bit.
  EXPECT_EQ(in.stallDuty, 20 / 100.0) << "percent becomes a fraction";
  EXPECT_EQ(in.noise, 1.5 / 100.0);
  EXPECT_EQ(in.minRpm, 900.0);
  EXPECT_EQ(in.tauUp, 0.5);
  EXPECT_EQ(in.tauDown, 4.0);
  // fullRpm is optional. Once set it wins over maxRpm, which stays at 8000 here.
  f.physics.fullRpm = 9000;
  EXPECT_EQ(Sim::fanInput(f).fullRpm, 9000.0);
  // The scenario's defaults and the model's are one fan.
  Sim::Model::FanInput const defaults;
  // The defaults are kept twice, in percent for the scenario and as fractions for the model, so a
  // stall duty of 15 must match 0.15. Whoever changes one side must change the other.
  Sim::Model::FanInput const converted = Sim::fanInput(Sim::FanEntry{});
  EXPECT_EQ(converted.stallDuty, defaults.stallDuty);
  EXPECT_EQ(converted.noise, defaults.noise);
  EXPECT_EQ(converted.tauUp, defaults.tauUp);
  EXPECT_EQ(converted.tauDown, defaults.tauDown);
}

// The values differ from one another, so that a field copied to the wrong place is noticed.
TEST(ModelInputs, SensorLedAndPowerOn) {
  Sim::SensorEntry s;
  s.input = 7;
  s.physics.ambient = 30;
  s.physics.load = 12;
  s.physics.capacity = 40;
  s.physics.cooling = 2;
  s.physics.still = 0.3;
  s.physics.start = 55.0;
  s.physics.fans = std::vector<unsigned>{1, 4};
  Sim::Model::ThermalInput const t = Sim::thermalInput(s);
  EXPECT_EQ(t.input, 7u);
  EXPECT_EQ(t.ambient, 30.0);
  EXPECT_EQ(t.load, 12.0);
  EXPECT_EQ(t.capacity, 40.0);
  EXPECT_EQ(t.cooling, 2.0);
  EXPECT_EQ(t.still, 0.3);
  EXPECT_EQ(t.start, 55.0);
  EXPECT_EQ(t.fans, (std::vector<unsigned>{1, 4}));

  Sim::LedEntry l;
  l.name = "status";
  // Only the red pin is given; the missing green one must come out as kNoPin and not as offset 0,
  // which would be a real register.
  l.red = 0x500;
  Sim::Model::LedPins const p = Sim::ledPins(l);
  EXPECT_EQ(p.name, "status");
  EXPECT_EQ(p.red, 0x500u);
  EXPECT_EQ(p.green, Sim::kNoPin);

  Sim::Scenario sc;
  sc.seed = 41;
  sc.calibration = 0x45;
  sc.registers = {{0x600, 0x12}};
  Sim::Model::PowerOn const on = Sim::powerOn(sc, 2);
  // The board's index is added to the scenario's seed, 41 + 2, so boards of one rack do not share
  // their noise yet a run can be repeated.
  EXPECT_EQ(on.seed, 43u) << "board 2 of a rack draws from seed + 2";
  EXPECT_EQ(on.calibration, 0x45);
  EXPECT_EQ(on.registers, sc.registers);
}

// A recording chip: which of its fault hooks a fault event reaches.
class FaultLog : public Sim::Chip {
 public:
  // The register accesses are needed to make the class concrete and play no part in the test.
  bool auxWrite(U32, U8) override { return true; }
  bool byteRead(U32, U8*) override { return true; }
  bool byteWrite(U32, U8) override { return true; }
  void poke(U32, U8) override {}
  U8 peek(U32) override { return 0; }
  // Both hooks append to one string, which keeps the order of the calls as well as their
  // arguments.
  void fanStalledIs(unsigned id, bool stalled) override {
    seen += "fan " + std::to_string(id) + (stalled ? " stalled;" : " free;");
  }
  void sensorFaultIs(unsigned input, Sim::Model::SensorFault f) override {
    // The fault is logged as its enumerator's number: 0 for none, 1 for open, 2 for a short
    // circuit.
    seen += "sensor " + std::to_string(input) + " " + std::to_string(static_cast<int>(f)) + ";";
  }
  std::string seen;
};

TEST(ModelInputs, FaultsReachTheirHooks) {
  auto chip = Kiv::make<FaultLog>();
  // The first field picks the hook: true for a fan, false for a sensor. The second is the fan's id
  // or the sensor's input.
  Sim::faultIs(*chip, {true, 1, Sim::FaultKind::stall});
  Sim::faultIs(*chip, {true, 1, Sim::FaultKind::none});
  Sim::faultIs(*chip, {false, 3, Sim::FaultKind::open});
  Sim::faultIs(*chip, {false, 3, Sim::FaultKind::shortCircuit});
  // The kind none serves both: for a fan it frees the rotor, for a sensor it clears the fault, so
  // the kind alone could not pick the hook.
  Sim::faultIs(*chip, {false, 3, Sim::FaultKind::none});
  EXPECT_EQ(chip->seen, "fan 1 stalled;fan 1 free;sensor 3 1;sensor 3 2;sensor 3 0;");
}

}  // namespace
