#include "fru/Ham.h"

#include "fru/HamException.h"

namespace Fru {

// Out of line so that the type information lives once, in the framework.
Ham::~Ham() = default;
HamImpl::~HamImpl() = default;
HamException::~HamException() = default;

bool Ham::auxWrite(U32 offset, U8 value) const {
  Kiv::Ptr<HamImpl> const impl = hamImpl();
  return impl && impl->auxWrite(offset, value);
}

bool Ham::byteRead(U32 offset, U8* buffer) const {
  Kiv::Ptr<HamImpl> const impl = hamImpl();
  return impl && impl->byteRead(offset, buffer);
}

bool Ham::byteWrite(U32 offset, U8 value) const {
  Kiv::Ptr<HamImpl> const impl = hamImpl();
  return impl && impl->byteWrite(offset, value);
}

}  // namespace Fru
