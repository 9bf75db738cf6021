#include "velko/Mounter.h"

namespace Velko {

// Out of line so that the type information lives once, in the framework.
Mounter::~Mounter() = default;

}  // namespace Velko
