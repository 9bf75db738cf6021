// Sim::LoggedHam: the hardware access implementation the agent is given
// when the event log is on. It passes every access to the chip and writes an
// "aux", "read" or "write" line with the byte written, or for a read the
// byte delivered into the caller's buffer. A write is logged before the chip
// takes it, so that what the write causes (an LED changing) follows its line;
// a read is logged once the chip has delivered, with the rotor's true speed
// when it reads a tach register of a modelled fan (so that the loop can be
// judged from outside).
#pragma once
#include "sim/Chip.h"
#include "sim/EventLog.h"

namespace Sim {

class LoggedHam : public Fru::HamImpl {
 public:
  LoggedHam(Kiv::Ptr<Chip> chip, EventLog& log) : chip_(std::move(chip)), log_(log) {}

  bool auxWrite(U32 offset, U8 value) override {
    log_.access("aux", offset, value);
    return chip_->auxWrite(offset, value);
  }
  bool byteRead(U32 offset, U8* buffer) override {
    bool const done = chip_->byteRead(offset, buffer);
    log_.access("read", offset, buffer ? *buffer : U8{0}, chip_->rotorRpmAt(offset));
    return done;
  }
  bool byteWrite(U32 offset, U8 value) override {
    log_.access("write", offset, value);
    return chip_->byteWrite(offset, value);
  }

 private:
  Kiv::Ptr<Chip> chip_;
  EventLog& log_;
};

}  // namespace Sim
