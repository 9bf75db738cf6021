// The chip model against the agent: the temperature encoding against the
// agent's own conversion, the register map against the agent's, and the LED
// pin decoding against the agent's masks, so that the two sides of the
// register interface cannot drift apart.
#include <gtest/gtest.h>

#include <cmath>

#include "hal/Constants.h"
#include "led/LedPin.h"
#include "scenario/RegisterMap.h"
#include "sim/model/TempEncoding.h"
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
      double const back =
          getTemp(static_cast<unsigned char>(raw >> 8), static_cast<unsigned char>(raw & 0xFF), cal);
      EXPECT_LE(std::abs(back - t), step / 2 + 1e-9) << "cal " << int(cal) << " t " << t;
      EXPECT_EQ(encodeTemperature(back, cal), raw) << "cal " << int(cal) << " t " << t;
    }
    // Every code decodes the same way in the model and in the agent, and encodes back to itself.
    for (unsigned code = 0; code < 1024; ++code) {
      auto const raw = static_cast<std::uint16_t>(code << 6);
      double const agent =
          getTemp(static_cast<unsigned char>(raw >> 8), static_cast<unsigned char>(raw & 0xFF), cal);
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

}  // namespace
