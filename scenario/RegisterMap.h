// Sim::RegisterMap: the chip's hardware-monitor registers as the simulated
// chip implements them (the hardware's side of the register map; the agent
// has its own, and a test checks that the two agree).
#pragma once
#include <cstdint>

namespace Sim::RegisterMap {

//   fan-control group g (1 to 5): a 16-byte block at (g + 63) * 16, its PWM
//     duty at the block + 3 (0 off, 255 full duty)
//   fan f (1 to 5): tach count at f * 5 + 1124 (low byte) and + 1 (high byte),
//     in periods of the 22700 Hz tach clock per pulse pair:
//     count = 60 * 22700 / (rpm * pulses), 0xFFFF when the rotor stands
//   temperature input n (0 to 19 on this chip): reading at n * 4 + 1173 (low
//     byte) and + 1 (high byte), a 10-bit conversion left-justified in 16 bits
//   1258: the voltage calibration byte
//   LED pins, anywhere: bit 5 set disables the output (dark); with bit 5
//     clear, bit 6 is the level and the LED is lit when it is low
inline constexpr unsigned kFirstFan = 1, kLastFan = 5;
inline constexpr unsigned kFirstGroup = 1, kLastGroup = 5;
inline constexpr unsigned kTempInputs = 20;
inline constexpr double kTachClock = 22700.0;
inline constexpr std::uint16_t kTachStopped = 0xFFFF;

constexpr bool hasGroup(unsigned g) { return g >= kFirstGroup && g <= kLastGroup; }
constexpr bool hasFan(unsigned f) { return f >= kFirstFan && f <= kLastFan; }
constexpr bool hasTempInput(unsigned n) { return n < kTempInputs; }

constexpr std::uint32_t dutyRegister(unsigned group) { return (group + 63) * 16 + 3; }
constexpr std::uint32_t tachLowRegister(unsigned fan) { return fan * 5 + 1124; }
constexpr std::uint32_t tempLowRegister(unsigned input) { return input * 4 + 1173; }
inline constexpr std::uint32_t kCalibration = 1258;

// An LED pin register's byte: is the element lit?
constexpr bool pinLit(std::uint8_t value) { return (value & 0x20) == 0 && (value & 0x40) == 0; }

static_assert(dutyRegister(1) == 0x403 && dutyRegister(5) == 0x443);
static_assert(tachLowRegister(1) == 0x469 && tachLowRegister(5) == 0x47D);
static_assert(tempLowRegister(0) == 0x495 && tempLowRegister(kTempInputs - 1) + 1 < 1254);

}  // namespace Sim::RegisterMap

namespace Sim {
// The pin register of an LED element a block does not have.
inline constexpr std::uint32_t kNoPin = 0xFFFFFFFF;
}  // namespace Sim
