// Fru::Access: one register access as a recording implementation logs it.
#pragma once
#include <ostream>

#include "kiv/Types.h"

namespace Fru {

struct Access {
  enum Kind : U8 { aux, read, write };
  Kind kind = read;
  U32 offset = 0;
  // The byte written; for a read, the byte delivered into the buffer (for a
  // failed read, what the buffer still holds).
  U8 value = 0;
  // The access was refused by an injected fault (it returned false or threw).
  bool failed = false;

  bool operator==(Access const&) const = default;
};

char const* kindName(Access::Kind kind);
// "read 0x48 = 0x1f", with " failed" appended for a refused access; for test
// failure messages and logs.
std::ostream& operator<<(std::ostream& os, Access const& access);

}  // namespace Fru
