/*
 * Converts temperatures to left-justified 10-bit codes and back; both directions write out the
 * same scale expression, so they must change together.
 */
#include "sim/model/TempEncoding.h"

#include <algorithm>
#include <cmath>

#include "sim/model/Rounding.h"

namespace Sim::Model {

int calibrationValue(std::uint8_t calibration) {
  // Bit 6 is the sign and bit 7 is ignored: 0x7F gives 63 - 64 = -1.
  return (calibration & 0x40) ? (calibration & 0x3F) - 64 : (calibration & 0x3F);
}

double temperatureStep(std::uint8_t calibration) {
  return 512.0 / (512.0 + calibrationValue(calibration)) * 0.517;
}

std::uint16_t encodeTemperature(double celsius, std::uint8_t calibration) {
  return encodeWithStep(celsius, temperatureStep(calibration));
}

std::uint16_t encodeWithStep(double celsius, double step) {
  // NaN would pass through the clamp, and converting it to an integer is undefined.
  if (std::isnan(celsius)) return kLowestCode;
  // For 25 degrees at calibration 0, 299 / 0.517 = 578.3 gives code 578, which decodes to 24.83.
  double const code = roundHalfAway((celsius + 274.0) / step);
  return static_cast<std::uint16_t>(static_cast<unsigned>(std::clamp(code, 0.0, 1023.0)) << 6);
}

double decodeTemperature(std::uint16_t reading, std::uint8_t calibration) {
  // The same expression, in the same order, as the agent's conversion.
  return 512.0 / (512.0 + calibrationValue(calibration)) * 0.517 * (reading / 64.0) - 274.0;
}

}  // namespace Sim::Model
