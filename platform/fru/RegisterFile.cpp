/*
 * Stores register bytes in a map and sends each access through admit, which logs it, tells the
 * observer and decides whether it may take effect. The access methods change the byte map or the
 * caller's buffer only after admit has returned true, so a refusal or an exception leaves both as
 * they were. The fault table is consulted by kind and offset together.
 */
#include "fru/RegisterFile.h"

#include <cstdio>
#include <string>

#include "fru/HamException.h"

namespace Fru {

RegisterFile::~RegisterFile() = default;

U8 RegisterFile::byte(U32 offset) const {
  auto it = bytes_.find(offset);
  return it == bytes_.end() ? U8{0} : it->second;
}

RegisterFile::Fault RegisterFile::fault(Access::Kind kind, U32 offset) const {
  auto it = faults_.find({kind, offset});
  return it == faults_.end() ? Fault::none : it->second;
}

void RegisterFile::faultIs(Access::Kind kind, U32 offset, Fault fault) {
  if (fault == Fault::none) {
    faults_.erase({kind, offset});
  } else {
    faults_[{kind, offset}] = fault;
  }
}

bool RegisterFile::admit(Access access, bool possible) {
  // A throwing fault is raised only after logging and observing, and it wins over a null buffer:
  // such a read throws instead of returning false.
  Fault const f = fault(access.kind, access.offset);
  access.failed = f != Fault::none || !possible;
  if (recording_) accesses_.push_back(access);
  if (observer_) observer_(access);
  if (f == Fault::throws) {
    char text[96];
    std::snprintf(text, sizeof text, "register %s at 0x%x failed: injected fault", kindName(access.kind),
                  static_cast<unsigned>(access.offset));
    throw HamException(text);
  }
  return !access.failed;
}

bool RegisterFile::auxWrite(U32 offset, U8 value) { return admit({Access::aux, offset, value}); }

bool RegisterFile::byteRead(U32 offset, U8* buffer) {
  // A null buffer has nowhere to take the byte: refused, but still logged.
  bool const refused = !buffer || fault(Access::read, offset) != Fault::none;
  // The value must be settled before admit logs it. A refused read logs what the buffer holds, so
  // a buffer of 0x99 is logged as 0x99, whatever the register contains.
  U8 const delivered = !buffer ? U8{0} : refused ? *buffer : byte(offset);
  if (!admit({Access::read, offset, delivered}, buffer != nullptr)) return false;
  *buffer = delivered;
  return true;
}

bool RegisterFile::byteWrite(U32 offset, U8 value) {
  if (!admit({Access::write, offset, value})) return false;
  bytes_[offset] = value;
  return true;
}

char const* kindName(Access::Kind kind) {
  switch (kind) {
    case Access::aux: return "aux";
    case Access::read: return "read";
    case Access::write: return "write";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}

std::ostream& operator<<(std::ostream& os, Access const& access) {
  char text[64];
  std::snprintf(text, sizeof text, "%s 0x%x = 0x%02x%s", kindName(access.kind),
                static_cast<unsigned>(access.offset), static_cast<unsigned>(access.value),
                access.failed ? " failed" : "");
  return os << text;
}

}  // namespace Fru
