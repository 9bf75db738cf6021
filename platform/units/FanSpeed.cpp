/*
 * Refuses an out-of-range fan speed at construction.
 */
#include "units/FanSpeed.h"

#include "kiv/Exception.h"

namespace Environment {

FanSpeed::FanSpeed(double value) : value_(value) {
  // Negated so that a NaN, which fails both comparisons, throws too.
  if (!(value >= min && value <= max)) {
    Kiv::throwRangeException("FanSpeed::value < FanSpeed::min or > FanSpeed::max not allowed");
  }
}

}  // namespace Environment
