// Velko::MountStatus: how a mount group ended, as the state database reports
// it to the group's mounter.
#pragma once
#include <ostream>

#include "kiv/Types.h"

namespace Velko {

enum class MountStatus : U8 {
  success,  // every mount of the group is in place
  failure,  // none is
  partial,  // some are
};

char const* mountStatusName(MountStatus status);
inline std::ostream& operator<<(std::ostream& os, MountStatus status) {
  return os << mountStatusName(status);
}

}  // namespace Velko
