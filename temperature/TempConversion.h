// The arithmetic of the chip's temperature inputs, free of the framework: the
// conversion of one input's two register bytes into degrees Celsius, and the
// running average the sensor reactors keep of successive readings.
#pragma once
#include <cmath>

#include "kiv/Types.h"

// The temperature in degrees Celsius of one input's reading: hi and lo are
// the input's high and low register bytes, cal the chip's voltage
// calibration byte. Only the low 7 bits of cal count, as a two's-complement
// number c from -64 to 63 that scales the reading by 512 / (512 + c); bit 7
// is ignored. The raw reading lo + 256 * hi counts steps of 0.517 / 64 kelvin
// above -274 degrees Celsius.
extern "C++" KIV_EXPORT double getTemp(unsigned char hi, unsigned char lo, unsigned char cal);

namespace Sb820 {

// The running average after one more reading: an exponential average that
// gives the new reading a weight of 0.1, a time constant of about ten
// readings (ten seconds at the normal poll rate), which hides the diode's
// noise without hiding a real change for long.
constexpr double smoothedTemperature(double average, double reading) { return 0.1 * reading + 0.9 * average; }

// One step of a sensor's running average: the average after `reading`, and
// whether it started again from the reading instead of smoothing. Negative
// infinity is "no average yet". Any other non-finite average (left by a NaN
// or infinite offset) starts again too: it would otherwise stay non-finite
// for good, with the sensor reported implausible forever.
struct AverageStep {
  double average;
  bool startedAgain;
};
inline AverageStep nextAverage(double average, double reading) {
  if (!std::isfinite(average)) return {.average = reading, .startedAgain = true};
  return {.average = smoothedTemperature(average, reading), .startedAgain = false};
}

}  // namespace Sb820
