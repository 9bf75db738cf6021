#include "kiv/Ptr.h"

#include <cstdio>
#include <cstdlib>

namespace Kiv {

PtrInterface::~PtrInterface() {
  // Destroyed only through the last release (or never counted at all).
  assert(count_ == 0);
}

void PtrInterface::countOverflowed() {
  std::fputs("Kiv::PtrInterface: reference count overflow\n", stderr);
  std::abort();
}

void PtrInterface::lastReferenceDropped() const {
  // Hold the object at one reference while the hook runs, so references
  // taken and dropped inside it cannot destroy it a second time.
  count_ = 1;
  const_cast<PtrInterface*>(this)->zeroReferencesIs(true);
  if (--count_ == 0) delete this;
}

}  // namespace Kiv
