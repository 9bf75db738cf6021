// The pin register of one LED element, and the one read-modify-write that
// switches it.
//
// Each LED element (red or green) hangs on one pin of the chip, and each pin
// has a one-byte register of which the LED code owns two bits. Every other
// bit belongs to other users of the pin and is written back as it was read,
// which is why an element is switched by a read-modify-write.
#pragma once
#include "fru/Ham.h"
#include "hardware/LedBlock.h"
#include "kiv/Types.h"
#include "led/LedLevels.h"

// The register value that switches the element on: bits 5 and 6 cleared.
// Part of the plug-in's exported interface, at global scope, as is the next.
extern "C++" KIV_EXPORT unsigned char setActiveLow(unsigned char value);
// The register value that switches the element off: bit 5 cleared, bit 6 set.
extern "C++" KIV_EXPORT unsigned char clearActiveLow(unsigned char value);

namespace Sb820::LedPin {

// Selects a pin function other than the plain level output; the LED code
// always clears it, so that the level bit alone decides.
inline constexpr U8 kPinModeBit = 0x20;
// The level the pin drives; the elements are wired active-low, so a high pin
// leaves its element dark.
inline constexpr U8 kPinLevelBit = 0x40;
// The marker of an absent element in an LED block's offsets.
inline constexpr U32 kNoPin = Hardware::Sb820::LedBlock::kNoPin;
static_assert(kNoPin == LedLevels::kNoPin);

// The byte that drives an element lit or dark, from the byte its pin
// register holds.
inline U8 pinValue(U8 read, bool lit) { return lit ? setActiveLow(read) : clearActiveLow(read); }

// One element switched by a read-modify-write, in two steps so that a pass
// can trace between the read and the write: construction reads the register
// into *buffer and works out the byte to write; doWrite() writes it. The
// accesses go through `ham`, which fetches its implementation object anew for
// each; their results are not examined: a refused read leaves *buffer as it
// was (so a pass that shares one buffer writes from the last byte it did
// read), and a hardware access object without an implementation refuses
// every access.
class ReadModifyWrite {
 public:
  ReadModifyWrite(Fru::Ham const& ham, U32 offset, bool lit, U8* buffer);
  U8 value() const { return value_; }
  void doWrite() const { ham_.byteWrite(offset_, value_); }

 private:
  Fru::Ham const& ham_;
  U32 offset_;
  U8 value_ = 0;
};

// Both steps at once, for a pass that traces neither.
inline void doWritePin(Fru::Ham const& ham, U32 offset, bool lit, U8* buffer) {
  ReadModifyWrite(ham, offset, lit, buffer).doWrite();
}

}  // namespace Sb820::LedPin
