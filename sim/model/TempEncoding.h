// The chip's temperature conversion, as the model chip encodes it: the
// inverse of the agent's decoding, so that a modelled temperature reads back
// as itself within half a code step.
#pragma once
#include <cstdint>

namespace Sim::Model {

inline constexpr std::uint16_t kFullScale = 0xFFC0;   // code 1023: an open input
inline constexpr std::uint16_t kLowestCode = 0x0000;  // code 0: a shorted input

// A temperature input converts to a 10-bit code, left-justified in the 16-bit
// reading (low 6 bits 0). The chip's transfer function, with the calibration
// c taken from the low 7 bits of the calibration byte as a two's-complement
// number (-64 to 63), is
//   T = 512 / (512 + c) * 0.517 * code - 274        (code = reading / 64)
// so one code step is 0.517 * 512 / (512 + c) kelvin (0.46 to 0.59 K).
// encodeTemperature is its exact inverse rounded to the nearest code, clamped
// to the 10-bit range: decoding what it encodes gives back the temperature
// within half a step, and encoding a decoded code gives back the code.
int calibrationValue(std::uint8_t calibration);
std::uint16_t encodeTemperature(double celsius, std::uint8_t calibration);
// The same with the step of the calibration, worked out once by the caller.
std::uint16_t encodeWithStep(double celsius, double step);
double decodeTemperature(std::uint16_t reading, std::uint8_t calibration);
// The kelvin of one code step.
double temperatureStep(std::uint8_t calibration);

}  // namespace Sim::Model
