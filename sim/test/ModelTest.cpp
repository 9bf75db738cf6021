// The chip model on its own: the temperature encoding against the agent's
// own conversion, the register map against the agent's, the LED pin
// decoding against the agent's masks, the fan's curve, lag, stall and tach
// count, the thermal node, and the model chip in virtual time.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "hal/Constants.h"
#include "kiv/ActivityManager.h"
#include "sim/EventLog.h"
#include "led/LedPin.h"
#include "sim/RegisterMap.h"
#include "sim/model/DecayFactor.h"
#include "sim/model/FanModel.h"
#include "sim/model/ModelChip.h"
#include "sim/model/Rounding.h"
#include "sim/model/TempEncoding.h"
#include "sim/model/ThermalModel.h"
#include "temperature/TempConversion.h"

namespace {

namespace RM = Sim::RegisterMap;
using Sim::Model::decodeTemperature;
using Sim::Model::encodeTemperature;

std::uint8_t const kCalibrations[] = {0x00, 0x05, 0x3F, 0x40, 0x45, 0x7F, 0xC5};

TEST(TempEncoding, RoundTripsThroughTheAgentsConversion) {
  for (std::uint8_t cal : kCalibrations) {
    double const step = Sim::Model::temperatureStep(cal);
    for (double t = -60.0; t <= 190.0; t += 0.37) {  // inside the 10-bit range at every calibration
      std::uint16_t const raw = encodeTemperature(t, cal);
      EXPECT_EQ(raw & 0x3F, 0) << "10-bit conversion, left-justified";
      double const back = getTemp(static_cast<unsigned char>(raw >> 8), static_cast<unsigned char>(raw & 0xFF), cal);
      EXPECT_LE(std::abs(back - t), step / 2 + 1e-9) << "cal " << int(cal) << " t " << t;
      EXPECT_EQ(encodeTemperature(back, cal), raw) << "cal " << int(cal) << " t " << t;
    }
    // Every code decodes the same way in the model and in the agent, and encodes back to itself.
    for (unsigned code = 0; code < 1024; ++code) {
      auto const raw = static_cast<std::uint16_t>(code << 6);
      double const agent = getTemp(static_cast<unsigned char>(raw >> 8), static_cast<unsigned char>(raw & 0xFF), cal);
      EXPECT_EQ(decodeTemperature(raw, cal), agent);
      EXPECT_EQ(encodeTemperature(agent, cal), raw) << "cal " << int(cal) << " code " << code;
    }
  }
}

TEST(TempEncoding, FaultCodesAndClamping) {
  EXPECT_EQ(encodeTemperature(1e6, 0), Sim::Model::kFullScale);
  EXPECT_EQ(encodeTemperature(-1e6, 0), Sim::Model::kLowestCode);
  EXPECT_GT(getTemp(0xFF, 0xC0, 0), 140.0) << "an open input reads far above the plausible range";
  // 23.792 degrees at calibration 0 is the reading 0x9000.
  EXPECT_EQ(encodeTemperature(23.792, 0), 0x9000);
}

TEST(RegisterMap, AgreesWithTheAgentsMap) {
  using Hardware::FanController::FanConfigGroupId;
  using Hardware::FanController::FanId;
  for (unsigned i = 1; i <= 5; ++i) {
    EXPECT_EQ(RM::dutyRegister(i), HalSb820::Constants::inputControlOffset(FanConfigGroupId(i)) + 3);
    EXPECT_EQ(RM::tachLowRegister(i), HalSb820::Constants::speedOffset(FanId(i)));
  }
  for (unsigned n = 0; n < RM::kTempInputs; ++n) {
    EXPECT_EQ(RM::tempLowRegister(n), HalSb820::Constants::tempLoOffset(static_cast<U8>(n)));
  }
  EXPECT_EQ(RM::kCalibration, HalSb820::Constants::voltageCalibrationAddr());
}

TEST(LedPins, DecodeWhatTheAgentsMasksWrite) {
  EXPECT_TRUE(RM::pinLit(0x00));
  EXPECT_FALSE(RM::pinLit(0x20)) << "bit 5: output off";
  EXPECT_FALSE(RM::pinLit(0x40)) << "bit 6 high: an active-low element is dark";
  EXPECT_FALSE(RM::pinLit(0x60));
  EXPECT_TRUE(RM::pinLit(0x9F)) << "the other bits do not matter";
  for (unsigned v = 0; v < 256; ++v) {
    EXPECT_TRUE(RM::pinLit(setActiveLow(static_cast<unsigned char>(v)))) << v;
    EXPECT_FALSE(RM::pinLit(clearActiveLow(static_cast<unsigned char>(v)))) << v;
  }
}

Sim::Model::FanInput fan(unsigned id = 1, unsigned group = 1) {
  Sim::Model::FanInput f;
  f.id = id;
  f.group = group;
  f.fullRpm = 10000;
  return f;
}

// The short cut must give exp's own answer on both sides of where it starts.
TEST(DecayFactor, IsExpBitForBit) {
  double const xs[] = {0.0,    -1.0,    -708.0, -744.4, -745.0, -745.13, -745.14, -745.5,
                       -746.0, -746.01, -800.0, -1e308, -INFINITY, NAN};
  for (double x : xs) {
    double const got = Sim::Model::decayFactor(x);
    double const want = std::exp(x);
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(got)) << x;
    } else {
      EXPECT_EQ(std::signbit(got), std::signbit(want)) << x;
      EXPECT_EQ(got, want) << x;
    }
  }
}

// Every tach count and temperature code is rounded this way: it must be
// std::round to the bit, halfway cases and the edges of the exact range included.
TEST(Rounding, IsStdRoundBitForBit) {
  double const xs[] = {0.0,  -0.0, 0.3,  -0.3, 0.5,  -0.5, 1.5,  2.5,   -2.5, 0.49999999999999994,
                       1.4999999999999998, 4503599627370495.5, 4503599627370496.0, 9007199254740993.0,
                       -4503599627370495.5, 1e300, -1e300, 5e-324, INFINITY, -INFINITY, NAN, 1023.5, 65534.5};
  for (double x : xs) {
    double const got = Sim::Model::roundHalfAway(x);
    double const want = std::round(x);
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(got)) << x;
    } else {
      EXPECT_EQ(std::signbit(got), std::signbit(want)) << x;
      EXPECT_EQ(got, want) << x;
    }
  }
}

TEST(FanModel, CurveLagStallAndTach) {
  Sim::Model::FanModel m(fan(), 0.0, 0.0);
  EXPECT_EQ(m.rpm(0.0), 0.0);
  EXPECT_EQ(m.steadyRpm(0.14), 0.0) << "below the stall duty (15 %)";
  EXPECT_DOUBLE_EQ(m.steadyRpm(0.575), 5000.0) << "linear from the stall duty to full duty";
  EXPECT_DOUBLE_EQ(m.steadyRpm(1.0), 10000.0);
  Sim::Model::FanInput jumpy = fan();
  jumpy.minRpm = 2000;
  EXPECT_DOUBLE_EQ(Sim::Model::FanModel(jumpy, 0.0, 0.0).steadyRpm(0.15), 2000.0);
  EXPECT_EQ(Sim::Model::FanModel(jumpy, 0.0, 0.0).steadyRpm(0.149), 0.0);

  // Up with tauUp 1.5 s, down with tauDown 3 s: 63 % of the step after one time constant.
  m.dutyIs(1.0, 0.0);
  EXPECT_NEAR(m.rpm(1.5), 10000.0 * (1 - std::exp(-1.0)), 1e-9);
  double const top = m.rpm(21.5);
  m.dutyIs(0.5, 21.5);
  double const target = m.steadyRpm(0.5);
  EXPECT_NEAR(m.rpm(24.5), target + (top - target) * std::exp(-1.0), 1e-9);

  EXPECT_EQ(m.tachCount(24.5, 0.0), std::lround(60 * 22700.0 / (m.rpm(24.5) * 2)));
  m.stalledIs(true, 25.0);
  EXPECT_EQ(m.rpm(25.0), 0.0) << "a blocked rotor stands at once";
  EXPECT_EQ(m.rpm(26.0), 0.0);
  EXPECT_EQ(m.tachCount(26.0, 0.0), 0xFFFF);
  m.stalledIs(false, 26.0);
  EXPECT_NEAR(m.rpm(27.5), target * (1 - std::exp(-1.0)), 1e-9) << "spins up again from rest";
  m.dutyIs(0.0, 30.0);
  EXPECT_GT(m.rpm(40.0), 0.0);
  EXPECT_EQ(m.rpm(60.0), 0.0) << "a coasting rotor comes to rest";

  // Too slow for the 16-bit counter: read as standing.
  Sim::Model::FanModel slow(fan(), 0.0, 0.0);
  EXPECT_EQ(slow.tachCount(1.0, 0.0), 0xFFFF);
}

TEST(ThermalModel, SteadyStateAndTimeConstant) {
  Sim::Model::ThermalInput s;
  s.ambient = 25;
  s.load = 20;
  s.capacity = 100;
  s.cooling = 1.5;
  s.still = 0.5;
  Sim::Model::ThermalModel node(s, 1.0, 0.0);
  node.airflowIs(Sim::Model::Airflow{1.0, {}});
  EXPECT_DOUBLE_EQ(node.temperature(0.0), 25 + 20 / 2.0) << "starts at its steady state";
  EXPECT_NEAR(node.temperature(1e6), 25 + 20 / 2.0, 1e-9) << "and stays there";
  // Airflow 0 from 10 s on: G = 0.5, steady 65, time constant 200 s.
  node.settleAt(10.0);
  node.airflowIs(Sim::Model::Airflow{});
  EXPECT_NEAR(node.temperature(210.0), 65 - (65 - 35) * std::exp(-1.0), 1e-9);
  EXPECT_DOUBLE_EQ(node.steadyTemperature(3.0), 25 + 20 / 5.0);
}

// The node under fans that are still spinning up or down, against the
// coupled equations integrated by brute force (RK4 in 1 ms steps), and the
// same figures whether the node is read often or once. The cases take both
// of the node's ways: the closed form (up to two time constants, modest
// transients) and the panels (a large transient on a light node; three time
// constants).
TEST(ThermalModel, FollowsItsFansTransientsExactlyHoweverOftenItIsRead) {
  struct Lag {
    double steady, start, tau;
    double at(double x) const { return steady + (start - steady) * std::exp(-x / tau); }
  };
  struct Case {
    char const* what;
    double capacity;
    std::vector<Lag> fans;  // rpm / fullRpm
  };
  Case const cases[] = {
      {"one up, one down", 40, {{0.9, 0.2, 1.5}, {0.1, 0.8, 3.0}}},
      {"large transient", 2, {{0.05, 4.0, 3.0}, {3.0, 0.1, 1.5}}},
      {"three time constants", 40, {{0.9, 0.2, 1.5}, {0.1, 0.8, 3.0}, {0.5, 0.0, 0.7}}},
  };
  for (Case const& c : cases) {
    Sim::Model::ThermalInput s;
    s.ambient = 24;
    s.load = 45;
    s.capacity = c.capacity;
    s.cooling = 1.6;
    s.still = 0.2;
    s.start = 70.0;
    Sim::Model::Airflow airflow;
    for (Lag const& f : c.fans) airflow.add(f.steady, f.start - f.steady, 1.0 / f.tau);
    auto const derivative = [&](double x, double t) {
      double a = 0;
      for (Lag const& f : c.fans) a += f.at(x);
      return (s.load - (s.still + s.cooling * a) * (t - s.ambient)) / c.capacity;
    };
    Sim::Model::ThermalModel often(s, 0.0, 0.0);
    Sim::Model::ThermalModel once(s, 0.0, 0.0);
    often.airflowIs(airflow);
    once.airflowIs(airflow);
    double t = *s.start;
    double const h = 0.001;
    double x = 0;
    for (double until : {0.3, 2.0, 7.5, 30.0, 120.0, 600.0}) {
      for (; x < until - h / 2; x += h) {
        double const k1 = derivative(x, t), k2 = derivative(x + h / 2, t + h / 2 * k1);
        double const k3 = derivative(x + h / 2, t + h / 2 * k2), k4 = derivative(x + h, t + h * k3);
        t += h / 6 * (k1 + 2 * k2 + 2 * k3 + k4);
      }
      for (double r = 0; r < until; r += 0.07) often.temperature(r);
      EXPECT_NEAR(often.temperature(until), t, 1e-9) << c.what << " at " << until;
    }
    EXPECT_EQ(once.temperature(600.0), often.temperature(600.0)) << c.what << ": reading changes nothing, to the bit";
  }
}

// The model chip in virtual time.
class ModelChipTest : public testing::Test {
 protected:
  void SetUp() override { Kiv::activityManagerIs(Kiv::make<Kiv::ActivityManager>()); }
  void TearDown() override { Kiv::activityManagerIs(nullptr); }
  static void at(double t) { Kiv::activityManager()->runUntil(t); }
  static unsigned tach(Sim::Chip& chip, unsigned fan) {
    U8 hi = 0, lo = 0;
    chip.byteRead(RM::tachLowRegister(fan) + 1, &hi);
    chip.byteRead(RM::tachLowRegister(fan), &lo);
    return hi * 256u + lo;
  }
};

TEST_F(ModelChipTest, FansSharingAGroupFollowItsDutyAndPeeksChangeNothing) {
  std::vector<Sim::Model::FanInput> const fans = {fan(1, 2), fan(2, 2), fan(3, 3)};
  Sim::Model::ThermalInput sensor;
  sensor.input = 0;
  sensor.fans = std::vector<unsigned>{1, 3};
  auto a = Kiv::make<Sim::Model::ModelChip>(Sim::Model::PowerOn{}, nullptr);
  auto b = Kiv::make<Sim::Model::ModelChip>(Sim::Model::PowerOn{}, nullptr);
  for (auto* chip : {a.ptr(), b.ptr()}) {
    for (auto const& f : fans) chip->fanIs(f);
    chip->sensorIs(sensor);
  }
  EXPECT_NEAR(*a->fanRpm(1), 10000.0, 1e-9) << "out of reset the outputs drive full duty";
  for (auto* chip : {a.ptr(), b.ptr()}) chip->byteWrite(RM::dutyRegister(2), 0x80);
  std::vector<unsigned> ta, tb;
  for (int i = 1; i <= 40; ++i) {
    at(i * 0.5);
    if (i % 3 == 0) {  // looking must not change the board
      (void)b->peek(RM::tachLowRegister(1));
      (void)b->peek(RM::tempLowRegister(0));
    }
    if (i == 4) {
      for (auto* chip : {a.ptr(), b.ptr()}) chip->byteWrite(RM::dutyRegister(3), 0x40);
    }
    ta.push_back(tach(*a, 1));
    tb.push_back(tach(*b, 1));
  }
  EXPECT_EQ(ta, tb);
  EXPECT_EQ(*a->sensorTemperature(0), *b->sensorTemperature(0)) << "to the last bit";
  double const expected = Sim::Model::FanModel(fan(), 0, 0).steadyRpm(0x80 / 255.0);
  EXPECT_NEAR(*a->fanRpm(1), expected, expected * 0.01);
  EXPECT_NEAR(*a->fanRpm(2), expected, expected * 0.01) << "both fans of group 2";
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
  sensor.load = 0;
  auto chip = Kiv::make<Sim::Model::ModelChip>(powerOn, nullptr);
  chip->fanIs(fan(1, 1));
  chip->sensorIs(sensor);

  chip->fanStalledIs(1, true);
  EXPECT_EQ(tach(*chip, 1), 0xFFFFu);
  at(1.0);
  chip->fanStalledIs(1, false);
  at(10.0);
  EXPECT_LT(tach(*chip, 1), 0xFFFFu);

  auto reading = [&] {
    U8 lo = 0, hi = 0;
    chip->byteRead(RM::tempLowRegister(3), &lo);
    chip->byteRead(RM::tempLowRegister(3) + 1, &hi);
    return std::pair<U8, U8>(hi, lo);
  };
  U8 cal = 0;
  chip->byteRead(RM::kCalibration, &cal);
  EXPECT_EQ(cal, 0x45);
  auto [hi, lo] = reading();
  EXPECT_NEAR(getTemp(hi, lo, cal), 30.0, Sim::Model::temperatureStep(cal) / 2);
  chip->sensorFaultIs(3, Sim::Model::SensorFault::open);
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
  powerOn.registers = {{RM::dutyRegister(2), 0x00}, {RM::dutyRegister(2) + 1, 0x11}};
  auto chip = Kiv::make<Sim::Model::ModelChip>(powerOn, nullptr);
  chip->fanIs(fan(1, 1));
  chip->fanIs(fan(2, 2));
  EXPECT_EQ(chip->peek(RM::dutyRegister(1)), 0xFF) << "out of reset";
  EXPECT_EQ(chip->peek(RM::dutyRegister(2)), 0x00);
  EXPECT_EQ(chip->peek(RM::dutyRegister(2) + 1), 0x11) << "a neighbour is plain storage";
  EXPECT_EQ(*chip->fanRpm(2), 0.0) << "a fan on a group at duty 0 stands";
  chip->byteWrite(RM::dutyRegister(2), 0xFF);
  at(30.0);
  EXPECT_NEAR(*chip->fanRpm(2), 10000.0, 1.0);
  EXPECT_EQ(chip->peek(RM::dutyRegister(2)), 0xFF);
}

// The chip tells each change once; connected to the event log the way a
// board's builder connects it, each change is one "led" line.
TEST_F(ModelChipTest, LedChangesAreLoggedOncePerChange) {
  std::ostringstream out;
  Sim::EventLog log(&out);
  std::vector<std::string> seen;
  auto chip = Kiv::make<Sim::Model::ModelChip>(Sim::Model::PowerOn{}, [&](std::string const& n, bool r, bool g) {
    log.led(n, r, g);
    seen.push_back(n + (r ? " red" : "") + (g ? " green" : ""));
  });
  chip->ledIs(Sim::Model::LedPins{"status", 0x500, 0x501});
  EXPECT_EQ(chip->peek(0x500), 0x20) << "pins start with the output off";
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
