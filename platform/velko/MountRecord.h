// Velko::MountRecord: one mount request as the entity manager logs it, in the
// order the requests were made. Tests and the simulator's event log read it.
#pragma once
#include <map>
#include <optional>

#include "kiv/String8.h"
#include "kiv/Types.h"

namespace Velko {

struct MountRecord {
  Kiv::String8 path{};
  Kiv::String8 typeName{};
  Kiv::String8 mode{};
  bool filtered = false;
  // The filter's type; empty for a plain mount.
  std::optional<U32> filterType{};
  // The rest of the request, which the agent leaves at its defaults.
  bool flag = false;
  std::map<Kiv::String8, Kiv::String8> attributeFilters{};  // of the mount
  std::map<Kiv::String8, Kiv::String8> filterAttributes{};  // of the filter

  bool operator==(MountRecord const&) const = default;
};

// The arguments of one MountGroup::doClose, with the number of mounts closed.
struct CloseRecord {
  bool flag = false;
  Kiv::String8 label{};
  double timeout = 0.0;
  std::size_t mounts = 0;

  bool operator==(CloseRecord const&) const = default;
};

}  // namespace Velko
