#include "fru/Ham.h"

#include "fru/HamException.h"

namespace Fru {

// Out of line so that the type information lives once, in the framework.
Ham::~Ham() = default;
HamException::~HamException() = default;

}  // namespace Fru
