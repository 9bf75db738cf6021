/*
 * Converts between tach counts, rpm and percentages without throwing: input that gives no speed
 * becomes NaN or infinity, which isPlausibleRpm then rejects.
 */
#include "fandriver/TachConversion.h"

#include <cmath>
#include <limits>

namespace FanDriver {

double rpmFromTach(U16 count, U32 tachClockHz, U8 pulsesPerRevolution) {
  if (pulsesPerRevolution == 0 || tachClockHz == 0) return std::numeric_limits<double>::quiet_NaN();
  if (count == kTachFullScale) return 0.0;
  if (count == 0) return std::numeric_limits<double>::infinity();
  return 60.0 * tachClockHz / (static_cast<double>(count) * pulsesPerRevolution);
}

U16 tachFromRpm(double rpm, U32 tachClockHz, U8 pulsesPerRevolution) {
  if (!(rpm > 0.0) || pulsesPerRevolution == 0) return kTachFullScale;
  double const count = std::round(60.0 * tachClockHz / (rpm * pulsesPerRevolution));
  // Tested before the cast, which cannot hold more: 22700 Hz, two pulses and 5 rpm give 136200,
  // hence full scale.
  if (!(count < kTachFullScale)) return kTachFullScale;
  return count < 1.0 ? U16{1} : static_cast<U16>(count);
}

bool isPlausibleRpm(double rpm, double maxRpm) {
  if (!std::isfinite(rpm) || rpm < 0.0) return false;
  return !(maxRpm > 0.0) || rpm <= 2.0 * maxRpm;
}

U8 percentOfMax(double rpm, double maxRpm) {
  if (!(maxRpm > 0.0) || !(rpm > 0.0)) return 0;
  double percent = std::round(rpm * 100.0 / maxRpm);
  // Works on the rounded figure: of 10000 rpm, 10549 rounds to 105 and reads 100, while 10600
  // reads 106.
  if (percent > 100.0 && percent <= 100.0 + kFullSpeedTolerancePercent) percent = 100.0;
  return percent >= 255.0 ? U8{255} : static_cast<U8>(percent);
}

}  // namespace FanDriver
