#include "temperature/TempConversion.h"

#include <cmath>

double getTemp(unsigned char hi, unsigned char lo, unsigned char cal) {
  int const c = (cal & 0x40) != 0 ? (cal & 0x3F) - 64 : (cal & 0x3F);
  unsigned const raw = lo + 256U * hi;
  return 512.0 / (512.0 + c) * 0.517 * (raw / 64.0) - 274.0;
}

namespace Sb820 {

AverageStep nextAverage(double average, double reading) {
  if (!std::isfinite(average)) return {.average = reading, .startedAgain = true};
  return {.average = smoothedTemperature(average, reading), .startedAgain = false};
}

}  // namespace Sb820
