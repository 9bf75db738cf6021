// Owners that pass the reactor-wide settings (on/off, deletion mark,
// activity) down to their children: a reactor parent and a plain one.
#include <map>

#include "kiv/ParentReactor.h"
#include "kiv/Reactors.h"
#include "kiv/test/KivTestSupport.h"

namespace KivTest {
namespace {

using Kiv::Ptr;

// Logs "name:setting" for every setting it takes.
template <class Base>
class Logging : public Base {
 public:
  void hasNotificationActiveIs(bool active) override {
    log(active ? "on" : "off");
    Base::hasNotificationActiveIs(active);
  }
  void kivDoZombieReactors(bool on) override {
    log(on ? "marked" : "unmarked");
    Base::kivDoZombieReactors(on);
  }
  void kivFwkActivityIs(Ptr<Kiv::ActivityConfig> const& activity) override {
    log(activity ? activity->name().string() : "default");
    Base::kivFwkActivityIs(activity);
  }
  std::vector<std::string>* log_ = nullptr;
  std::string name_;

 private:
  void log(std::string const& what) {
    if (log_) log_->push_back(name_ + ":" + what);
  }
};

using Child = Logging<Rec::NotifieeConst>;

Ptr<Child> child(std::vector<std::string>* log, std::string name) {
  auto c = Kiv::make<Child>();
  c->log_ = log;
  c->name_ = std::move(name);
  return c;
}

// Children in a slot, an empty slot and a keyed map; Base is the parent's
// own base (a reactor, or the plain settings).
template <class Base>
class Parent : public Logging<Kiv::ParentReactor<Base>> {
 public:
  explicit Parent(std::vector<std::string>* log) {
    this->log_ = log;
    this->name_ = "P";
    slot = child(log, "S");
    map[2] = child(log, "M2");
    map[1] = child(log, "M1");
  }
  Ptr<Child> slot;
  Ptr<Child> empty;
  std::map<U32, Ptr<Child>> map;

 protected:
  void kivChildrenVisit(Kiv::ChildVisitor const& visit) const override {
    Kiv::visitChildren(visit, slot, empty, map);
  }
};

template <class P>
class ParentReactorTest : public Fixture {};

using ParentKinds = testing::Types<Parent<Rec::NotifieeConst>, Parent<Kiv::ReactorSettings>>;
TYPED_TEST_SUITE(ParentReactorTest, ParentKinds);

TYPED_TEST(ParentReactorTest, EachSettingReachesTheParentThenItsChildrenInOrder) {
  std::vector<std::string> log;
  auto const parent = Kiv::make<TypeParam>(&log);
  auto const other = Kiv::make<Kiv::ActivityConfig>("other");

  parent->hasNotificationActiveIs(true);
  parent->kivDoZombieReactors(true);
  parent->kivFwkActivityIs(other);
  EXPECT_EQ(joined(log),
            "P:on S:on M1:on M2:on P:marked S:marked M1:marked M2:marked P:other S:other M1:other M2:other");
  for (Child const* c : {parent->slot.ptr(), parent->map[1].ptr(), parent->map[2].ptr()}) {
    EXPECT_TRUE(c->hasNotificationActive());
    EXPECT_TRUE(c->kivZombieReactors());
    EXPECT_EQ(c->kivFwkActivity(), other);
  }
  EXPECT_TRUE(parent->hasNotificationActive());
  EXPECT_TRUE(parent->kivZombieReactors());
  EXPECT_EQ(parent->kivFwkActivity(), other);
}

// A nested reactor takes its activity while its base levels are being built,
// before any child exists: the parent level reaches no child then.
TEST_F(Fixture, ANestedParentTakesItsActivityBeforeItHasChildren) {
  class Nested : public Kiv::NestedReactor<Fixture, Kiv::ParentReactor<Rec::NotifieeConst>> {
   public:
    Nested(Ptr<Kiv::ActivityConfig> const& activity, std::vector<std::string>* log)
        : NestedReactor(activity, nullptr), slot(child(log, "S")) {}
    Ptr<Child> slot;

   protected:
    void kivChildrenVisit(Kiv::ChildVisitor const& visit) const override { Kiv::visitChildren(visit, slot); }
  };
  std::vector<std::string> log;
  auto const activity = Kiv::make<Kiv::ActivityConfig>("a");
  auto const nested = Kiv::make<Nested>(activity, &log);
  EXPECT_EQ(nested->kivFwkActivity(), activity);
  EXPECT_EQ(joined(log), "");
  nested->kivDoZombieReactors(true);
  EXPECT_EQ(joined(log), "S:marked");
}

}  // namespace
}  // namespace KivTest
