// Shared pieces of the framework tests: a small observed record declared with
// the attribute macros, and the platform's fixture (fresh virtual-time
// activity manager, in-memory trace sink) with no trace level enabled, since
// these tests set the levels they look at.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv/ActivityManager.h"
#include "kiv/Attribute.h"
#include "kiv/Entity.h"
#include "kiv/Trace.h"
#include "testing/PlatformFixture.h"

namespace KivTest {

class Item : public Kiv::PtrInterface {
 public:
  explicit Item(U32 id) : id_(id) {}
  U32 id() const { return id_; }

 private:
  U32 id_;
};

// A record with one plain attribute and one keyed collection.
class Rec : public Kiv::Entity {
 public:
  class NotifieeConst : public Kiv::NotifieeOf<Rec, Kiv::Entity::NotifieeConst> {
   public:
    virtual void onLevel() {}
    KIV_COLLECTION_CALLBACKS(U32, Item)
  };

  explicit Rec(Kiv::Name name) : Entity(std::move(name)) {}

  KIV_ATTRIBUTE(U32, level, Level, 256, 0)
  KIV_COLLECTION(U32, Item, item, Item, 257, id)
};

inline std::string joined(std::vector<std::string> const& parts) {
  std::string out;
  for (auto const& p : parts) out += (out.empty() ? "" : " ") + p;
  return out;
}

class Fixture : public Kiv::Testing::PlatformFixture {
 protected:
  Fixture() : PlatformFixture("") {}
  Kiv::ActivityManager& loop() { return *Kiv::activityManager(); }
};

}  // namespace KivTest
