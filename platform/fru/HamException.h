// Fru::HamException: a register access that the hardware refused by raising
// an error instead of returning false (a bus that has gone away). Raised by
// Fru::RegisterFile on an injected fault.
#pragma once
#include "kiv/Exception.h"
#include "kiv/Types.h"

namespace Fru {

class KIV_EXPORT HamException : public Kiv::Exception {
 public:
  explicit HamException(std::string const& what) : Kiv::Exception(what) {}
  ~HamException() override;
};

}  // namespace Fru
