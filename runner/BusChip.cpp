/*
 * Forwards register accesses to the bus and keeps the byte of each successful read or write in
 * seen_, from which peek() and fanRpm() answer without touching the bus.
 */
#include "runner/BusChip.h"

namespace Runner {

bool BusChip::byteRead(U32 offset, U8* buffer) {
  bool const done = bus_->byteRead(offset, buffer);
  if (done && buffer) seen_[offset] = *buffer;
  return done;
}

bool BusChip::byteWrite(U32 offset, U8 value) {
  bool const done = bus_->byteWrite(offset, value);
  if (done) seen_[offset] = value;
  return done;
}

U8 BusChip::peek(U32 offset) {
  auto const it = seen_.find(offset);
  // 0 also stands for a register not seen yet.
  return it == seen_.end() ? U8{0} : it->second;
}

std::optional<double> BusChip::fanRpm(unsigned id) {
  if (!Sim::RegisterMap::hasFan(id)) return std::nullopt;
  auto const pulses = pulses_.find(id);
  U32 const low = Sim::RegisterMap::tachLowRegister(id);
  auto const lo = seen_.find(low);
  auto const hi = seen_.find(low + 1);
  if (pulses == pulses_.end() || pulses->second == 0 || lo == seen_.end() || hi == seen_.end()) {
    return std::nullopt;
  }
  // High byte 0x02 and low byte 0x58 give 600; with 2 pulses the speed is 60 * kTachClock / 1200.
  unsigned const count = static_cast<unsigned>(hi->second) << 8 | lo->second;
  if (count == Sim::RegisterMap::kTachStopped) return 0.0;
  // A zero count would divide by zero below.
  if (count == 0) return std::nullopt;
  return 60.0 * Sim::RegisterMap::kTachClock / (count * pulses->second);
}

}  // namespace Runner
