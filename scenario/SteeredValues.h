// The values a client steers on a running board: a fan's speed request, a
// sensor's offset, an LED block's light setting and the operational mode.
// Each has one check here, and every path that takes one reads it through
// that check: a scenario file's board and events, a steering request over
// HTTP and a client's Redis field. So a value is taken or refused alike,
// with the same words, whichever way it comes.
//
// These bounds are for values from outside. The agent copes with whatever
// its records hold (a host may set any double), as it always has.
#pragma once
#include <cstdint>

#include "scenario/ScenarioNode.h"

namespace Sim {

struct SteeringBounds {
  // A fan's requested speed, in percent of full speed.
  static constexpr double kSpeedMin = 0.0;
  static constexpr double kSpeedMax = 100.0;
  // The shortest flash period taken from outside, in seconds; 0 is steady
  // light. A flashing block's clock fires every half period, and every
  // expiry drives its pins (each pin a read and a write, each an event-log
  // line): at 10 ms that is 200 expiries a second, which the bus, the loop
  // and the log sustain, while a millionth of a second would toggle the LED
  // as fast as the loop runs and fill a disk within minutes. Flashing faster
  // than 100 times a second is steady light to the eye anyway, and periods
  // boards use (0.04 s upward) stay well above the floor.
  static constexpr double kMinFlashPeriod = 0.01;
};

// Percent from kSpeedMin to kSpeedMax: a fan object's "speed", a speed event's "value".
double readSpeedRequest(ScenarioNode const& n);
// Degrees, any finite number: a sensor object's "offset", an offset event's "value".
double readSensorOffset(ScenarioNode const& n);
// Seconds: 0, or kMinFlashPeriod and up (finite).
double readFlashPeriod(ScenarioNode const& n);
// "normalMode", "diagsMode" or any 32-bit value (the agent treats the rest as normal).
std::uint32_t readOpMode(ScenarioNode const& n);

}  // namespace Sim
