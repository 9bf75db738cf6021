// Pin register masks and accesses of the LED elements (see LedPin.h).
#include "led/LedPin.h"

unsigned char setActiveLow(unsigned char value) {
  return static_cast<unsigned char>(value & ~(Sb820::LedPin::kPinModeBit | Sb820::LedPin::kPinLevelBit));
}

unsigned char clearActiveLow(unsigned char value) {
  return static_cast<unsigned char>((value & ~Sb820::LedPin::kPinModeBit) | Sb820::LedPin::kPinLevelBit);
}

namespace Sb820::LedPin {

void doWritePin(Fru::Ham const& ham, U32 offset, bool on, U8* buffer) {
  ham.byteRead(offset, buffer);
  ham.byteWrite(offset, on ? setActiveLow(*buffer) : clearActiveLow(*buffer));
}

}  // namespace Sb820::LedPin
