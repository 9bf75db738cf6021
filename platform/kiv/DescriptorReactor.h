// Kiv::DescriptorReactor: a reactor watching one file descriptor (a socket,
// a pipe) on the activity loop, so that outside connections are served on the
// activity thread like every other callback. The owner holds the reactor with
// a Ptr and registers it with ActivityManager::descriptorReactorIs(); the
// descriptor itself belongs to the owner, who closes it after the reactor has
// left the loop (descriptorReactorDel() or the reactor's destruction).
#pragma once
#include "kiv/Ptr.h"
#include "kiv/Types.h"

namespace Kiv {

class ActivityManager;

class DescriptorReactor : public PtrInterface {
 public:
  int descriptor() const { return descriptor_; }
  bool watchesReadable() const { return readable_; }
  bool watchesWritable() const { return writable_; }
  // Changes what is watched; applied at once when registered.
  void interestIs(bool readable, bool writable);
  // The loop it is registered with; null when registered with none.
  ActivityManager* manager() const { return manager_; }

  // Both run on the activity thread, from the loop, when the descriptor is
  // ready for what interestIs() asked. A hang-up or an error is delivered as
  // readiness (to onReadable() when reading is watched, else to
  // onWritable()), where the read or write that follows reports it: a
  // reactor that sees its peer gone must stop watching (interestIs(false,
  // false), or leave the loop), or the loop would call it again at once. The
  // loop keeps only a plain pointer and holds a counted reference for the
  // time of each callback, so a callback may drop the owner's last
  // reference. An exception is caught and reported by the loop like any
  // expiry's.
  virtual void onReadable() {}
  virtual void onWritable() {}

 protected:
  explicit DescriptorReactor(int descriptor, bool readable = true, bool writable = false)
      : descriptor_(descriptor), readable_(readable), writable_(writable) {}
  ~DescriptorReactor() override;

 private:
  friend class ActivityManager;
  int descriptor_;
  bool readable_;
  bool writable_;
  ActivityManager* manager_ = nullptr;
  U64 registration_ = 0;  // tells a reused descriptor number from the one that was registered
  bool inPollSet_ = false;
};

}  // namespace Kiv
