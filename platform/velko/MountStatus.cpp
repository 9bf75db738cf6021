/*
 * Turns a mount status into a lower-case word for printing.
 */
#include "velko/MountStatus.h"

namespace Velko {

char const* mountStatusName(MountStatus status) {
  switch (status) {
    case MountStatus::success: return "success";
    case MountStatus::failure: return "failure";
    case MountStatus::partial: return "partial";
  }
  // Reached only by a value that is none of the enumerators.
  return "unknown";
}

}  // namespace Velko
