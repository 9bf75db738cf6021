/*
 * Computes a temperature from register bytes, keeping no state.
 */
#include "temperature/TempConversion.h"

double getTemp(unsigned char hi, unsigned char lo, unsigned char cal) {
  // Bit 6 is the sign: 0x7F gives 63 - 64 = -1.
  int const c = (cal & 0x40) != 0 ? (cal & 0x3F) - 64 : (cal & 0x3F);
  unsigned const raw = lo + 256U * hi;
  return 512.0 / (512.0 + c) * 0.517 * (raw / 64.0) - 274.0;
}
