// Fru::HamImpl: the object behind the hardware access object that reaches the
// chip's register space one byte at a time.
//
// Implementations: Fru::RegisterFile (a recording byte store for tests and the
// simulator's plain register mode) and the simulator's chip model. Callers
// fetch it anew from Fru::Ham::hamImpl() for every access and never examine
// the results: true means the access was carried out, false that it was not
// (for a read, the buffer is then left as the caller filled it).
#pragma once
#include "kiv/Ptr.h"
#include "kiv/Types.h"

namespace Fru {

class KIV_EXPORT HamImpl : public Kiv::PtrInterface {
 public:
  // The virtual operations keep this order: plug-ins built against it call
  // them by slot.
  //
  // A write to the auxiliary port of the register space (the fan set-up
  // unlocks the fan's input control with it); no register byte changes.
  virtual bool auxWrite(U32 offset, U8 value) = 0;
  // Delivers the byte at offset into *buffer.
  virtual bool byteRead(U32 offset, U8* buffer) = 0;
  // Stores value at offset.
  virtual bool byteWrite(U32 offset, U8 value) = 0;

 protected:
  HamImpl() = default;
  ~HamImpl() override;
};

}  // namespace Fru
