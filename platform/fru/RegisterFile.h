// Fru::RegisterFile: a chip stand-in that is nothing but bytes, and that
// records every access in the order it was made. It is the seam at which
// tests fake the hardware: a test pokes register contents with byteIs, runs
// the code under test, and compares accesses() with the sequence it expects.
// Bytes never written read as 0. auxWrite is recorded and changes no byte.
#pragma once
#include <functional>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fru/Access.h"
#include "fru/HamImpl.h"

namespace Fru {

class KIV_EXPORT RegisterFile : public HamImpl {
 public:
  enum class Fault : U8 { none, fail, throws };
  using Observer = std::function<void(Access const&)>;

  RegisterFile() = default;

  bool auxWrite(U32 offset, U8 value) override;
  bool byteRead(U32 offset, U8* buffer) override;
  bool byteWrite(U32 offset, U8 value) override;

  // The register contents, without recording anything.
  U8 byte(U32 offset) const;
  void byteIs(U32 offset, U8 value) { bytes_[offset] = value; }

  std::vector<Access> const& accesses() const { return accesses_; }
  void accessesClear() { accesses_.clear(); }
  bool recording() const { return recording_; }
  void recordingIs(bool on) { recording_ = on; }

  // The observer, when set, is called with each access right after it is
  // recorded (and before a fault is raised); the simulator writes its event
  // log from it. It must not access this register file. Recording into
  // accesses() can be switched off for long runs that only need the observer.
  void observerIs(Observer observer) { observer_ = std::move(observer); }

  // Faults are injected per kind of access and offset:
  //   Fault::fail   the access returns false and has no effect: a write
  //                 stores nothing, a read leaves the caller's buffer untouched;
  //   Fault::throws the access raises Fru::HamException and has no effect.
  // Faults stay until replaced with Fault::none. A refused access is still
  // recorded, marked failed, because the caller did make it: the order of
  // attempts is what tests check. A read into a null buffer is refused the
  // same way (recorded as failed, returns false).
  Fault fault(Access::Kind kind, U32 offset) const;
  void faultIs(Access::Kind kind, U32 offset, Fault fault);

 protected:
  ~RegisterFile() override;

 private:
  // Records the access and reports whether it may take effect (not when a
  // fault is injected, nor when it is not possible); throws for Fault::throws.
  bool admit(Access access, bool possible = true);

  std::unordered_map<U32, U8> bytes_;
  std::vector<Access> accesses_;
  bool recording_ = true;
  Observer observer_;
  std::map<std::pair<Access::Kind, U32>, Fault> faults_;
};

}  // namespace Fru
