// The reactor helpers: the nested-reactor slot and the clock reactor.
#include "kiv/Reactors.h"
#include "kiv/test/KivTestSupport.h"

namespace KivTest {
namespace {

using Kiv::Ptr;

// An owner with one reactor slot. Its public counters and lists record what the helpers did:
// reactors built, records handled, clock ticks, and the activity current at each tick.
class Owner {
 public:
  class KivRec : public Kiv::NestedReactor<Owner, Rec::NotifieeConst> {
   public:
    KivRec(Ptr<Kiv::ActivityConfig> const& activity, Owner* owner) : NestedReactor(activity, owner) {}
    void onLevel() override { runOwner(Rec::levelAttrId, &Owner::handleLevel); }
  };

  // The builder runs only when the slot is empty and rec is not null; otherwise the helper keeps,
  // re-binds or removes the reactor it finds. The builder sets the notifier, registration and
  // activity flag, but leaves the mark to the helper.
  Ptr<KivRec> kivRecIs(Ptr<Rec> const& rec, bool marked = false) {
    return Kiv::reactorSlotIs(kivRec_, rec, marked, [&] {
      ++built;
      auto r = Kiv::make<KivRec>(nullptr, this);
      r->notifierIs(rec);
      r->isRegisteredNotifieeIs(true);
      r->hasNotificationActiveIs(true);
      return r;
    });
  }
  Ptr<KivRec> kivRecDel() { return Kiv::reactorSlotDel(kivRec_); }
  Ptr<KivRec> const& kivRec() const { return kivRec_; }

  // Reads the record's name through the slot, so it relies on the slot being filled and bound
  // whenever a notification arrives.
  void handleLevel() { handled.push_back(kivRec_->notifier()->name().string()); }
  void handleTick() {
    ++ticks;
    activities.push_back(Kiv::activityManager()->currentActivity());
  }

  int built = 0;
  int ticks = 0;
  std::vector<std::string> handled;
  std::vector<Kiv::ActivityConfig*> activities;

 private:
  Ptr<KivRec> kivRec_;
};

struct SlotCase {
  char const* name;
  int start;  // the slot's notifier before: 0 none, 1 a, 2 b
  bool startMarked;
  int request;  // the notifier asked for
  bool marked;
  bool sameReactor;
  char const* reaches;  // which record's notifications reach the owner afterwards
};

// In "OtherReBinds" the slot's reactor moves from a to b without a second build, and only b
// reaches the owner afterwards. The last two rows keep the record and change just the mark: a
// marked reactor stays in the slot but its handler is silent, and clearing the mark brings it
// back.
SlotCase const kSlotCases[] = {
    {"NoneBuilds", 0, false, 1, false, false, "a"},
    {"SameKeeps", 1, false, 1, false, true, "a"},
    {"OtherReBinds", 1, false, 2, false, true, "b"},
    {"NullRemoves", 1, false, 0, false, false, ""},
    {"NullOnEmptyDoesNothing", 0, false, 0, false, false, ""},
    {"MarkedOwnerMarksIt", 1, false, 1, true, true, ""},
    {"UnmarkedOwnerRevivesIt", 1, true, 1, false, true, "a"},
};

void PrintTo(SlotCase const& c, std::ostream* os) { *os << c.name; }

class ReactorSlot : public Fixture, public testing::WithParamInterface<SlotCase> {};

TEST_P(ReactorSlot, Transitions) {
  SlotCase const& c = GetParam();
  Ptr<Rec> const recs[] = {nullptr, Kiv::make<Rec>("a"), Kiv::make<Rec>("b")};
  Owner owner;
  // The starting state is made through the same helper, so this build counts too. That is why
  // built is 1 for every row except the one with neither a start nor a request.
  if (c.start) owner.kivRecIs(recs[c.start], c.startMarked);
  Ptr<Owner::KivRec> before = owner.kivRec();

  auto const result = owner.kivRecIs(recs[c.request], c.marked);
  EXPECT_EQ(result, owner.kivRec());
  EXPECT_EQ(owner.built, c.start || c.request ? 1 : 0);
  EXPECT_EQ(owner.kivRec() && owner.kivRec() == before, c.sameReactor);
  EXPECT_EQ(owner.kivRec() ? owner.kivRec()->notifierBase() : nullptr, recs[c.request].ptr());
  // The extra reference in before keeps a removed reactor alive long enough to check that it was
  // marked, deactivated and cut from its owner.
  if (!c.request && before) {
    EXPECT_TRUE(before->kivZombieReactors());
    EXPECT_FALSE(before->hasNotificationActive());
    EXPECT_EQ(before->owner(), nullptr);
  }
  // Both records change, so a binding left behind on the old one would show up as an extra name in
  // handled.
  recs[1]->levelIs(1);
  recs[2]->levelIs(2);
  EXPECT_EQ(joined(owner.handled), c.reaches);
  before = nullptr;  // the slot released what it removed: nothing stays registered
  // A marked reactor still counts as a notifiee: in "MarkedOwnerMarksIt" nothing reaches the
  // owner, yet the sum is 1.
  EXPECT_EQ(recs[1]->notifieeCount() + recs[2]->notifieeCount(), owner.kivRec() ? 1U : 0U);
}

INSTANTIATE_TEST_SUITE_P(Reactors, ReactorSlot, testing::ValuesIn(kSlotCases),
                         [](auto const& info) { return std::string(info.param.name); });

TEST_F(Fixture, SlotRemoverReturnsTheRetiredReactor) {
  auto rec = Kiv::make<Rec>("a");
  Owner owner;
  auto const made = owner.kivRecIs(rec);
  EXPECT_EQ(owner.kivRecDel(), made);
  EXPECT_FALSE(owner.kivRec());
  EXPECT_TRUE(made->kivZombieReactors());
  EXPECT_EQ(owner.kivRecDel(), nullptr);
}

// ticks is the running total to follow: the alarm at time 1 makes it 1, and then each binding to a
// clock other than the current one adds one, up to 4. Unbinding adds nothing.
TEST_F(Fixture, ClockReactorRunsItsHandlerOnTimeAndOnReBinding) {
  Owner owner;
  auto const clock = loop().clock();
  auto const otherManager = Kiv::make<Kiv::ActivityManager>();
  auto r = Kiv::make<Kiv::ClockReactor<Owner>>(nullptr, &owner, &Owner::handleTick, clock);
  EXPECT_EQ(owner.ticks, 0);  // bound at construction, without running the handler
  EXPECT_FALSE(r->isArmed());

  r->timeMinIs(1);
  loop().runUntil(1);
  EXPECT_EQ(owner.ticks, 1);
  r->notifierIs(clock);  // the same clock: no new binding
  r->notifierIs(nullptr);
  EXPECT_EQ(owner.ticks, 1);
  r->notifierIs(clock);
  EXPECT_EQ(owner.ticks, 2);
  r->notifierIs(otherManager->clock());
  EXPECT_EQ(owner.ticks, 3);
  r->notifierIs(clock);
  EXPECT_EQ(owner.ticks, 4);

  // While marked, neither a due alarm nor a new clock runs the handler.
  r->kivDoZombieReactors(true);
  r->timeMinIs(2);
  loop().runUntil(2);
  r->notifierIs(otherManager->clock());
  EXPECT_EQ(owner.ticks, 4);

  // The mark is cleared first, so the silence that follows can only come from the missing owner.
  r->kivDoZombieReactors(false);
  r->ownerIs(nullptr);  // detached
  r->notifierIs(clock);
  r->timeMinIs(3);
  loop().runUntil(3);
  EXPECT_EQ(owner.ticks, 4);
}

// Through the slot helper, the owner's mark applies before a re-binding, so
// a marked owner's handler does not run and an unmarked one's does.
TEST_F(Fixture, ClockReactorSlotAppliesTheMarkBeforeReBinding) {
  Owner owner;
  auto const otherManager = Kiv::make<Kiv::ActivityManager>();
  Ptr<Kiv::ClockReactor<Owner>> slot;
  auto put = [&](Ptr<Kiv::Clock> const& clock, bool marked) {
    Kiv::reactorSlotIs(slot, clock, marked, [&] {
      return Kiv::make<Kiv::ClockReactor<Owner>>(nullptr, &owner, &Owner::handleTick, clock);
    });
  };
  put(loop().clock(), false);
  EXPECT_EQ(owner.ticks, 0);
  // The slot already holds a reactor, so this re-binds it. Were the mark applied after the new
  // clock, the handler would run once and ticks would be 1.
  put(otherManager->clock(), true);
  EXPECT_EQ(owner.ticks, 0);
  put(loop().clock(), false);
  EXPECT_EQ(owner.ticks, 1);
}

// handleTick notes the current activity as it runs, which shows that the handler ran under the
// reactor's own activity and not the one driving the loop.
TEST_F(Fixture, ClockReactorOfAnotherActivityRunsFromItsReplay) {
  Owner owner;
  auto const other = Kiv::make<Kiv::ActivityConfig>("other");
  auto r = Kiv::make<Kiv::ClockReactor<Owner>>(other, &owner, &Owner::handleTick, loop().clock());
  r->timeMinIs(1);
  loop().runUntil(1);
  ASSERT_EQ(owner.activities.size(), 1U);
  EXPECT_EQ(owner.activities[0], other.ptr());  // deferred to its own activity
}

}  // namespace
}  // namespace KivTest
