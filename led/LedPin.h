// The pin register of one LED element, and the accesses to it.
//
// Each LED element (red or green) hangs on one pin of the chip, and each pin
// has a one-byte register. Two bits of it matter here:
//   bit 6 (kPinLevelBit)  the level the pin drives; the elements are wired
//                         active-low, so a high pin leaves its element dark;
//   bit 5 (kPinModeBit)   selects a pin function other than the plain level
//                         output; the LED code always clears it, so that the
//                         level bit alone decides.
// Every other bit belongs to other users of the pin and is written back as it
// was read, which is why an element is switched by a read-modify-write.
//
// setActiveLow and clearActiveLow are part of the plug-in's exported
// interface, at global scope. The access helpers fetch the implementation
// object from the hardware access object anew for every access, and ignore
// the results: a refused read leaves the caller's buffer as it was, and a
// hardware access object without an implementation refuses every access.
#pragma once
#include "fru/Ham.h"
#include "hardware/LedBlock.h"
#include "kiv/Types.h"

// The register value that switches the element on: bits 5 and 6 cleared.
extern "C++" KIV_EXPORT unsigned char setActiveLow(unsigned char value);
// The register value that switches the element off: bit 5 cleared, bit 6 set.
extern "C++" KIV_EXPORT unsigned char clearActiveLow(unsigned char value);

namespace Sb820::LedPin {

inline constexpr U8 kPinModeBit = 0x20;
inline constexpr U8 kPinLevelBit = 0x40;
// The marker of an absent element in an LED block's offsets.
inline constexpr U32 kNoPin = Hardware::Sb820::LedBlock::kNoPin;

// Switches one element on or off: reads the register into *buffer, applies
// the mask and writes the result back.
void doWritePin(Fru::Ham const& ham, U32 offset, bool on, U8* buffer);

}  // namespace Sb820::LedPin
