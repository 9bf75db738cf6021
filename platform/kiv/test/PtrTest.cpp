/*
 * Checks when a counted object dies. Counted adds to an outside counter from its destructor, so a
 * test can still read the result once the object is gone, and its zero hook can store a new
 * reference that outlives the last release.
 */
#include "kiv/Ptr.h"

#include <gtest/gtest.h>

namespace {

struct Counted : Kiv::PtrInterface {
  explicit Counted(int* destroyed) : destroyed_(destroyed) {}
  ~Counted() override { ++*destroyed_; }
  void zeroReferencesIs(bool) override {
    ++zeroCalls;
    if (resurrect) keeper = Kiv::Ptr<Counted>(this);
  }
  int* destroyed_;
  int zeroCalls = 0;
  bool resurrect = false;
  static inline Kiv::Ptr<Counted> keeper;
};

TEST(Ptr, LastReleaseDestroysAfterTheZeroHook) {
  int destroyed = 0;
  Counted* raw = nullptr;
  {
    Kiv::Ptr<Counted> a(new Counted(&destroyed));
    raw = a.ptr();
    Kiv::Ptr<Counted> b = a;
    EXPECT_EQ(raw->references(), 2);
    a = nullptr;
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(Ptr, ZeroHookMayKeepTheObjectAlive) {
  int destroyed = 0;
  {
    Kiv::Ptr<Counted> a(new Counted(&destroyed));
    a->resurrect = true;
  }
  ASSERT_TRUE(Counted::keeper);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(Counted::keeper->zeroCalls, 1);
  // Switched off first, or the release on the next line would run the hook again and put a fresh
  // reference in keeper.
  Counted::keeper->resurrect = false;
  Counted::keeper = nullptr;
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
