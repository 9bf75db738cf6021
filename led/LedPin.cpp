// Pin register masks and accesses of the LED elements (see LedPin.h).
#include "led/LedPin.h"

#include "hardware/LedBlock.h"

static_assert(Sb820::LedPin::kNoPin == Hardware::Sb820::LedBlock::kNoPin);

unsigned char setActiveLow(unsigned char value) {
  return static_cast<unsigned char>(value & ~(Sb820::LedPin::kPinModeBit | Sb820::LedPin::kPinLevelBit));
}

unsigned char clearActiveLow(unsigned char value) {
  return static_cast<unsigned char>((value & ~Sb820::LedPin::kPinModeBit) | Sb820::LedPin::kPinLevelBit);
}

namespace Sb820::LedPin {

// A hardware access object without an implementation (a board being swapped)
// refuses the access the way a failed one does: nothing is read or written.
// The implementation is held by a counted copy for the call, since the
// platform may replace it at any moment.
void doRead(Fru::Ham const& ham, U32 offset, U8* buffer) {
  auto const impl = ham.hamImpl();  // NOLINT(performance-unnecessary-copy-initialization)
  if (impl) impl->byteRead(offset, buffer);
}

void doWrite(Fru::Ham const& ham, U32 offset, U8 value) {
  auto const impl = ham.hamImpl();  // NOLINT(performance-unnecessary-copy-initialization)
  if (impl) impl->byteWrite(offset, value);
}

void doWritePin(Fru::Ham const& ham, U32 offset, bool on, U8* buffer) {
  doRead(ham, offset, buffer);
  doWrite(ham, offset, on ? setActiveLow(*buffer) : clearActiveLow(*buffer));
}

}  // namespace Sb820::LedPin
