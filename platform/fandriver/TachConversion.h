// Conversions between a fan's tachometer count, its speed in rpm and its
// speed as a percentage of the rated maximum. Pure functions, no framework.
//
// The tachometer counts ticks of a fixed clock (tachClockHz) during one tach
// pulse; the fan gives pulsesPerRevolution pulses per turn, so
//
//   rpm = 60 * tachClockHz / (count * pulsesPerRevolution)
//
// A larger count is a slower fan. The counter stops at its full scale, 0xFFFF,
// when no pulse arrives in time: the fan is stopped (0 rpm). A count of 0
// would be an infinite speed; the poll never passes it on, but it is handled
// as the glitch it would be.
#pragma once
#include "kiv/Types.h"

namespace FanDriver {

inline constexpr U16 kTachFullScale = 0xFFFF;

// The speed a count stands for; +infinity for a count of 0, NaN when the
// pulses per revolution or the tach clock are 0 (no speed can be derived).
double rpmFromTach(U16 count, U32 tachClockHz, U8 pulsesPerRevolution);

// The count the tachometer would read at this speed: rounded, at least 1,
// and the full scale for speeds too slow to give a pulse within it.
U16 tachFromRpm(double rpm, U32 tachClockHz, U8 pulsesPerRevolution);

// A sample is plausible when it is a finite, non-negative speed of at most
// twice the rated maximum. A higher reading is a glitch of the counter (a
// fan cannot turn twice as fast as it is made to); a reading between the
// maximum and twice it is a genuine overspeed and is kept. With no rated
// maximum (0) every finite non-negative speed is plausible.
bool isPlausibleRpm(double rpm, double maxRpm);

// A fan driven flat out runs at its rated maximum, and there one tach count
// is worth about 1.5 percent (68 and 67 counts are 100 and 102 percent of
// 10000 rpm at two pulses), so tach noise alone reads a little above 100.
// Readings up to this far above the maximum are the fan at full speed; only
// beyond it is an overspeed reported (which the poll treats as an error).
inline constexpr double kFullSpeedTolerancePercent = 5.0;

// The speed as a whole percentage of the rated maximum, rounded to nearest
// and limited to 0..255 (so that an overspeed still reads above 100); 100 for
// readings within kFullSpeedTolerancePercent above the maximum. 0 when the
// maximum is unknown (not positive).
U8 percentOfMax(double rpm, double maxRpm);

}  // namespace FanDriver
