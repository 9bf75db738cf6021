// The active-low masks and the pin read-modify-write of the LED elements
// (see LedPin.h).
#include "led/LedPin.h"

unsigned char setActiveLow(unsigned char value) {
  return static_cast<unsigned char>(value & ~(Sb820::LedPin::kPinModeBit | Sb820::LedPin::kPinLevelBit));
}

unsigned char clearActiveLow(unsigned char value) {
  return static_cast<unsigned char>((value & ~Sb820::LedPin::kPinModeBit) | Sb820::LedPin::kPinLevelBit);
}

namespace Sb820::LedPin {

ReadModifyWrite::ReadModifyWrite(Fru::Ham const& ham, U32 offset, bool lit, U8* buffer)
    : ham_(ham), offset_(offset) {
  ham.byteRead(offset, buffer);
  value_ = pinValue(*buffer, lit);
}

}  // namespace Sb820::LedPin
