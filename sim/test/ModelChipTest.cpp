// The model chip in virtual time: fans that share a PWM group, faults,
// power-on bytes, and LED changes told once each.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "kiv/ActivityManager.h"
#include "led/LedPin.h"
#include "scenario/RegisterMap.h"
#include "sim/EventLog.h"
#include "sim/model/FanModel.h"
#include "sim/model/ModelChip.h"
#include "sim/model/TempEncoding.h"
#include "sim/test/ModelInputsFixture.h"
#include "temperature/TempConversion.h"

namespace {

namespace RM = Sim::RegisterMap;
using ModelTest::fan;

// The model chip in virtual time.
class ModelChipTest : public testing::Test {
 protected:
  // The models work out rotor speeds and temperatures from the virtual clock, so it must be in
  // place before a test makes its chip.
  void SetUp() override { Kiv::activityManagerIs(Kiv::make<Kiv::ActivityManager>()); }
  void TearDown() override { Kiv::activityManagerIs(nullptr); }
  static void at(double t) { Kiv::activityManager()->runUntil(t); }
  // Joins the two count registers of one fan, the high byte at the offset after the low one: 0x12
  // and 0x34 give 0x1234. It goes through byteRead, the path of a real access, rather than peek.
  static unsigned tach(Sim::Chip& chip, unsigned fan) {
    U8 hi = 0, lo = 0;
    chip.byteRead(RM::tachLowRegister(fan) + 1, &hi);
    chip.byteRead(RM::tachLowRegister(fan), &lo);
    return hi * 256u + lo;
  }
};

// Two chips are built alike and get the same writes and reads at the same times, but only b is
// peeked at. Any difference between them must then come from peeking, for instance from an extra
// noise draw or an extra integration step.
TEST_F(ModelChipTest, FansSharingAGroupFollowItsDutyAndPeeksChangeNothing) {
  // Duty registers are numbered by group and tach registers by fan: fans 1 and 2 both follow duty
  // register 2, while fan 3 follows register 3.
  std::vector<Sim::Model::FanInput> const fans = {fan(1, 2), fan(2, 2), fan(3, 3)};
  Sim::Model::ThermalInput sensor;
  sensor.input = 0;
  // The sensor is cooled by fans from both groups, so its temperature depends on both duty
  // changes.
  sensor.fans = std::vector<unsigned>{1, 3};
  auto a = Kiv::make<Sim::Model::ModelChip>(Sim::Model::PowerOn{}, nullptr);
  auto b = Kiv::make<Sim::Model::ModelChip>(Sim::Model::PowerOn{}, nullptr);
  for (auto* chip : {a.ptr(), b.ptr()}) {
    for (auto const& f : fans) chip->fanIs(f);
    chip->sensorIs(sensor);
  }
  EXPECT_NEAR(*a->fanRpm(1), 10000.0, 1e-9) << "out of reset the outputs drive full duty";
  // 0x80 of 255 is a duty of 0.502. With the stall duty at 0.15 this gives 10000 * (0.502 - 0.15)
  // / 0.85, about 4141 rpm.
  for (auto* chip : {a.ptr(), b.ptr()}) chip->byteWrite(RM::dutyRegister(2), 0x80);
  std::vector<unsigned> ta, tb;
  for (int i = 1; i <= 40; ++i) {
    at(i * 0.5);
    if (i % 3 == 0) {  // looking must not change the board
      (void)b->peek(RM::tachLowRegister(1));
      (void)b->peek(RM::tempLowRegister(0));
    }
    // Step 4 is at 2 s, which leaves group 3 another 18 s to slow down before the checks.
    if (i == 4) {
      for (auto* chip : {a.ptr(), b.ptr()}) chip->byteWrite(RM::dutyRegister(3), 0x40);
    }
    ta.push_back(tach(*a, 1));
    tb.push_back(tach(*b, 1));
  }
  EXPECT_EQ(ta, tb);
  // Compared exactly, without a tolerance: splitting the integration at a peek could change the
  // last bits of the result even if the physics stayed right.
  EXPECT_EQ(*a->sensorTemperature(0), *b->sensorTemperature(0)) << "to the last bit";
  double const expected = Sim::Model::FanModel(fan(), 0, 0).steadyRpm(0x80 / 255.0);
  EXPECT_NEAR(*a->fanRpm(1), expected, expected * 0.01);
  EXPECT_NEAR(*a->fanRpm(2), expected, expected * 0.01) << "both fans of group 2";
  // 0x40 of 255 settles near 1188 rpm. After 18 s, six time constants of 3 s, fan 3 is still about
  // 22 rpm above that, which is more than 1 % of the target but less than the 3 % allowed.
  double const slower = Sim::Model::FanModel(fan(), 0, 0).steadyRpm(0x40 / 255.0);
  EXPECT_NEAR(*a->fanRpm(3), slower, slower * 0.03) << "group 3 on its own duty, slowing down since 2 s";
  // The tach count carries the rpm, with a little noise.
  EXPECT_NEAR(60 * 22700.0 / (ta.back() * 2), expected, expected * 0.02);
}

TEST_F(ModelChipTest, StallFaultAndTemperatureFaults) {
  Sim::Model::PowerOn powerOn;
  powerOn.calibration = 0x45;
  Sim::Model::ThermalInput sensor;
  sensor.input = 3;
  sensor.ambient = 30;
  // Without load nothing heats the sensor above its ambient, so the true temperature stays at 30
  // degrees while the clock moves.
  sensor.load = 0;
  auto chip = Kiv::make<Sim::Model::ModelChip>(powerOn, nullptr);
  chip->fanIs(fan(1, 1));
  chip->sensorIs(sensor);

  chip->fanStalledIs(1, true);
  // Read at time zero, just after the fault: the stall must not wait for the rotor's lag.
  EXPECT_EQ(tach(*chip, 1), 0xFFFFu);
  at(1.0);
  chip->fanStalledIs(1, false);
  // Nine seconds after the release, six times the 1.5 s spin-up constant, so the count is well
  // inside 16 bits again.
  at(10.0);
  EXPECT_LT(tach(*chip, 1), 0xFFFFu);

  // Returns the high byte first, so that a pair reads like the 16-bit code it stands for.
  auto reading = [&] {
    U8 lo = 0, hi = 0;
    chip->byteRead(RM::tempLowRegister(3), &lo);
    chip->byteRead(RM::tempLowRegister(3) + 1, &hi);
    return std::pair<U8, U8>(hi, lo);
  };
  U8 cal = 0;
  // The calibration is read back from the chip because decoding needs the same value the chip
  // encodes with.
  chip->byteRead(RM::kCalibration, &cal);
  EXPECT_EQ(cal, 0x45);
  auto [hi, lo] = reading();
  EXPECT_NEAR(getTemp(hi, lo, cal), 30.0, Sim::Model::temperatureStep(cal) / 2);
  chip->sensorFaultIs(3, Sim::Model::SensorFault::open);
  // An open input shows the top 10-bit code, 1023 shifted left by six, which is 0xFFC0; a short
  // shows code 0. Clearing the fault brings the 30 degrees back.
  EXPECT_EQ(reading(), (std::pair<U8, U8>(0xFF, 0xC0)));
  chip->sensorFaultIs(3, Sim::Model::SensorFault::shortCircuit);
  EXPECT_EQ(reading(), (std::pair<U8, U8>(0, 0)));
  chip->sensorFaultIs(3, Sim::Model::SensorFault::none);
  EXPECT_NEAR(getTemp(reading().first, reading().second, cal), 30.0, 0.3);
}

// The duty registers live apart from the other bytes: the power-on bytes,
// a write and a peek must all reach the same register.
TEST_F(ModelChipTest, PowerOnDutiesDriveTheirGroups) {
  Sim::Model::PowerOn powerOn;
  // Group 1 is not listed, so it keeps the full duty of a chip out of reset.
  powerOn.registers = {{RM::dutyRegister(2), 0x00}, {RM::dutyRegister(2) + 1, 0x11}};
  auto chip = Kiv::make<Sim::Model::ModelChip>(powerOn, nullptr);
  chip->fanIs(fan(1, 1));
  chip->fanIs(fan(2, 2));
  EXPECT_EQ(chip->peek(RM::dutyRegister(1)), 0xFF) << "out of reset";
  EXPECT_EQ(chip->peek(RM::dutyRegister(2)), 0x00);
  EXPECT_EQ(chip->peek(RM::dutyRegister(2) + 1), 0x11) << "a neighbour is plain storage";
  // The power-on duty must hold when the fan is added. Applied later, the rotor would start at
  // full speed and still be coasting here.
  EXPECT_EQ(*chip->fanRpm(2), 0.0) << "a fan on a group at duty 0 stands";
  chip->byteWrite(RM::dutyRegister(2), 0xFF);
  // Twenty spin-up constants; what is missing from 10000 rpm is then far below the tolerance of 1.
  at(30.0);
  EXPECT_NEAR(*chip->fanRpm(2), 10000.0, 1.0);
  EXPECT_EQ(chip->peek(RM::dutyRegister(2)), 0xFF);
}

// A fan replaced onto another PWM group follows that group's duty from then
// on, not its old group's, and the nodes it cools follow it: the board is
// the one built with the fan on its new group from the start.
TEST_F(ModelChipTest, AFanMovedToAnotherGroupFollowsThatGroupsDuty) {
  Sim::Model::ThermalInput cooledByFan1;
  cooledByFan1.input = 0;
  cooledByFan1.fans = std::vector<unsigned>{1};
  Sim::Model::ThermalInput cooledByAll;
  cooledByAll.input = 1;
  auto moved = Kiv::make<Sim::Model::ModelChip>(Sim::Model::PowerOn{}, nullptr);
  auto built = Kiv::make<Sim::Model::ModelChip>(Sim::Model::PowerOn{}, nullptr);
  moved->fanIs(fan(1, 2));
  built->fanIs(fan(1, 3));
  for (auto* chip : {moved.ptr(), built.ptr()}) {
    chip->sensorIs(cooledByFan1);
    chip->sensorIs(cooledByAll);
  }
  at(5.0);
  moved->fanIs(fan(1, 3));  // both at full duty out of reset: the rotor keeps its speed
  at(10.0);
  double const before = *moved->sensorTemperature(0);
  for (auto* chip : {moved.ptr(), built.ptr()}) {
    chip->byteWrite(RM::dutyRegister(2), 0x10);  // no fan on group 2 any more
    chip->byteWrite(RM::dutyRegister(3), 0x40);
  }
  at(60.0);
  double const slow = Sim::Model::FanModel(fan(), 0, 0).steadyRpm(0x40 / 255.0);
  EXPECT_NEAR(*moved->fanRpm(1), slow, slow * 0.01);
  for (unsigned input : {0u, 1u}) {
    EXPECT_NEAR(*moved->sensorTemperature(input), *built->sensorTemperature(input), 1e-9) << input;
  }
  EXPECT_GT(*moved->sensorTemperature(0), before + 0.1) << "less air over the node of fan 1";
}

// The chip tells each change once; connected to the event log the way a
// board's builder connects it, each change is one "led" line.
TEST_F(ModelChipTest, LedChangesAreLoggedOncePerChange) {
  std::ostringstream out;
  Sim::EventLog log(&out);
  std::vector<std::string> seen;
  // The callback holds log and seen by reference, so both are declared before the chip and outlive
  // it.
  auto chip =
      Kiv::make<Sim::Model::ModelChip>(Sim::Model::PowerOn{}, [&](std::string const& n, bool r, bool g) {
        log.led(n, r, g);
        seen.push_back(n + (r ? " red" : "") + (g ? " green" : ""));
      });
  chip->ledIs(Sim::Model::LedPins{"status", 0x500, 0x501});
  EXPECT_EQ(chip->peek(0x500), 0x20) << "pins start with the output off";
  // setActiveLow gives a value that lights the pin, clearActiveLow one that leaves it dark. Of the
  // five pin changes from here on, the second repeats the first, so four calls are expected, each
  // with the state of both colours.
  chip->byteWrite(0x501, setActiveLow(chip->peek(0x501)));
  chip->byteWrite(0x501, setActiveLow(chip->peek(0x501)));  // no change, no line
  chip->poke(0x500, 0x00);                                  // the hardware may change a pin too
  chip->byteWrite(0x500, clearActiveLow(0x00));
  chip->byteWrite(0x501, clearActiveLow(0x00));
  EXPECT_EQ(seen, (std::vector<std::string>{"status green", "status red green", "status green", "status"}));
  log.flush();
  EXPECT_EQ(out.str(),
            "{\"t\":0.0,\"ev\":\"led\",\"name\":\"status\",\"red\":false,\"green\":true}\n"
            "{\"t\":0.0,\"ev\":\"led\",\"name\":\"status\",\"red\":true,\"green\":true}\n"
            "{\"t\":0.0,\"ev\":\"led\",\"name\":\"status\",\"red\":false,\"green\":true}\n"
            "{\"t\":0.0,\"ev\":\"led\",\"name\":\"status\",\"red\":false,\"green\":false}\n");
}

}  // namespace
