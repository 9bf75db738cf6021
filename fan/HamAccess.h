// Register accesses of the fan code through a hardware access object.
//
// The implementation object is fetched anew from Fru::Ham for every single
// access, because the platform may swap it at any moment; an access finding
// none is skipped, like one the hardware refused. No result is examined: the
// fan code never reacts to a failed access (a read then leaves the caller's
// buffer as it was). Each access holds its own reference to the
// implementation, so a swap during the access cannot free it underneath.
#pragma once
#include "fru/Ham.h"
#include "kiv/Types.h"

namespace Sb820::HamAccess {

inline void auxWrite(Fru::Ham const& ham, U32 offset, U8 value) {
  if (auto const impl = ham.hamImpl()) (void)impl->auxWrite(offset, value);
}

inline void byteRead(Fru::Ham const& ham, U32 offset, U8* buffer) {
  if (auto const impl = ham.hamImpl()) (void)impl->byteRead(offset, buffer);
}

inline void byteWrite(Fru::Ham const& ham, U32 offset, U8 value) {
  if (auto const impl = ham.hamImpl()) (void)impl->byteWrite(offset, value);
}

}  // namespace Sb820::HamAccess
