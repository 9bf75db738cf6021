// Velko::Mount: one mount request of a mount group, a plain value.
//
// The path names the entity in the state database, typeName the entity's
// framework type and mode the access wanted ("r" to read a configuration,
// "w" to publish into a status directory). flag and attributeFilters narrow a
// mount further; the agent leaves them at their defaults.
#pragma once
#include <map>

#include "kiv/String8.h"

namespace Velko {

struct Mount {
  Mount() = default;
  Mount(Kiv::String8 path_, Kiv::String8 typeName_, Kiv::String8 mode_)
      : path(std::move(path_)), typeName(std::move(typeName_)), mode(std::move(mode_)) {}

  Kiv::String8 path;
  Kiv::String8 typeName;
  Kiv::String8 mode;
  bool flag = false;
  std::map<Kiv::String8, Kiv::String8> attributeFilters;

  bool operator==(Mount const&) const = default;
};

}  // namespace Velko
