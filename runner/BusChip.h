// Runner::BusChip: a chip on a real bus as the board's views see it (the
// snapshot behind --serve reads a Sim::Chip). Every access goes to the bus,
// unchanged, and what went by is remembered: peek() gives the byte last
// written to or read from a register (the PWM duty the agent wrote, an LED
// pin it set) without an access of its own, and fanRpm() the speed of the
// last tach count the agent read, with the fan's pulses per revolution.
// There is no model behind it: no temperature of its own, and poke() (the
// simulator's way of changing the hardware) changes nothing.
#pragma once
#include <map>
#include <unordered_map>

#include "sim/Chip.h"

namespace Runner {

class BusChip : public Sim::Chip {
 public:
  explicit BusChip(Kiv::Ptr<Fru::HamImpl> bus) : bus_(std::move(bus)) {}

  bool auxWrite(U32 offset, U8 value) override { return bus_->auxWrite(offset, value); }
  bool byteRead(U32 offset, U8* buffer) override;
  bool byteWrite(U32 offset, U8 value) override;
  void poke(U32, U8) override {}
  U8 peek(U32 offset) override;

  void fanIs(Sim::Model::FanInput const& input) override { pulses_[input.id] = input.pulses; }
  std::optional<double> fanRpm(unsigned id) override;

 private:
  Kiv::Ptr<Fru::HamImpl> bus_;
  std::unordered_map<U32, U8> seen_;
  std::map<unsigned, unsigned> pulses_;
};

}  // namespace Runner
