// Sim::RegisterChip: the plain register chip ("chip": "registers"), a byte
// store without physics for exact checks.
//
// A read delivers the last byte written with byteWrite or poked, else the
// scenario's starting byte, else 0; auxWrite changes no byte. It is a
// Fru::RegisterFile with its recording switched off (the simulator's event
// log records the accesses instead).
#pragma once
#include "fru/RegisterFile.h"
#include "scenario/Scenario.h"
#include "sim/Chip.h"

namespace Sim {

class RegisterChip : public Chip {
 public:
  explicit RegisterChip(Scenario const& scenario);

  bool auxWrite(U32 offset, U8 value) override { return file_->auxWrite(offset, value); }
  bool byteRead(U32 offset, U8* buffer) override { return file_->byteRead(offset, buffer); }
  bool byteWrite(U32 offset, U8 value) override { return file_->byteWrite(offset, value); }

  void poke(U32 offset, U8 value) override { file_->byteIs(offset, value); }
  U8 peek(U32 offset) override { return file_->byte(offset); }

 private:
  Kiv::Ptr<Fru::RegisterFile> file_;
};

}  // namespace Sim
