// Notification passes: the attribute macros, a table of reactors that disrupt
// the pass they are called from, exception reporting and deferral to another
// activity.
#include <functional>
#include <map>

#include "kiv/ActivityConfig.h"
#include "kiv/test/KivTestSupport.h"

namespace KivTest {
namespace {

using Kiv::Ptr;

// Logs every callback it receives, as "callback[key]".
class Recorder : public Rec::NotifieeConst {
 public:
  explicit Recorder(std::vector<std::string>* log) : log_(log) {}
  void onLevel() override { log_->push_back("level"); }
  void onItem(U32 key) override { log_->push_back("item[" + std::to_string(key) + "]"); }
  void onItem() override { log_->push_back("item"); }
  void onItemkivImmediate() override { log_->push_back("itemImmediate"); }
  void onParent() override { log_->push_back("parent"); }

 private:
  std::vector<std::string>* log_;
};

TEST(Attribute, SettersNotifyInOrderAndAlsoWhenUnchanged) {
  auto rec = Kiv::make<Rec>("rec");
  std::vector<std::string> log;
  auto r = Kiv::make<Recorder>(&log);
  r->notifierIs(rec);
  r->isRegisteredNotifieeIs(true);
  r->hasNotificationActiveIs(true);

  rec->levelIs(3);
  rec->levelIs(3);
  EXPECT_EQ(rec->level(), 3U);
  rec->itemIs(Kiv::make<Item>(9));
  rec->itemIs(Kiv::make<Item>(4));
  EXPECT_TRUE(rec->item(4));
  EXPECT_FALSE(rec->item(5));
  EXPECT_TRUE(rec->itemDel(9));
  EXPECT_FALSE(rec->itemDel(9));  // nothing removed, nothing told
  rec->itemAllIs({{2, Kiv::make<Item>(2)}, {1, Kiv::make<Item>(1)}});
  rec->parentIs(nullptr);
  EXPECT_EQ(joined(log), "level level item[9] item item[4] item item[9] item itemImmediate item parent");

  std::vector<U32> keys;
  for (auto const& [key, member] : rec->item()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<U32>{1, 2}));
  EXPECT_THROW(rec->itemIs(nullptr), Kiv::RangeException);
}

// The disrupter table. Reactors A, B and C observe one record; B disrupts the
// pass on its calls, then two passes are logged. "~X" is X's destruction.
struct World;

class Probe : public Rec::NotifieeConst {
 public:
  Probe(World& world, std::string name) : world_(world), name_(std::move(name)) {}
  ~Probe() override;
  void onLevel() override;
  void onNotificationException(Kiv::AttributeId id) override;
  int calls = 0;

 private:
  World& world_;
  std::string name_;
};

struct World {
  std::vector<std::string> log;  // declared first: the reactors log into it while the world goes away
  Ptr<Rec> rec = Kiv::make<Rec>("rec");
  Rec* recRaw = rec.ptr();
  std::map<std::string, Ptr<Probe>> held;  // the outside references
  std::function<void(World&, Probe&)> disrupt;

  Probe& add(std::string const& name) {
    auto p = Kiv::make<Probe>(*this, name);
    p->notifierIs(rec ? rec : Ptr<Rec>(recRaw));
    p->isRegisteredNotifieeIs(true);
    p->hasNotificationActiveIs(true);
    held[name] = p;
    return *p;
  }
  Probe& operator[](std::string const& name) { return *held.at(name); }
};

Probe::~Probe() { world_.log.push_back("~" + name_); }

void Probe::onLevel() {
  world_.log.push_back(name_);
  ++calls;
  if (name_ == "B" && world_.disrupt) world_.disrupt(world_, *this);
}

void Probe::onNotificationException(Kiv::AttributeId id) {
  world_.log.push_back(name_ + "!" + std::to_string(id) + ":" + Kiv::Expect::lastMessage());
}

struct Disrupter {
  char const* name;
  std::function<void(World&)> setUp;  // after A, B and C are registered
  std::function<void(World&, Probe& b)> onB;
  char const* firstPass;
  char const* secondPass;
};

void PrintTo(Disrupter const& d, std::ostream* os) { *os << d.name; }

void unregistersItself(World&, Probe& b) { b.isRegisteredNotifieeIs(false); }

Disrupter const kDisrupters[] = {
    {"UnregistersItself", nullptr, unregistersItself, "A B C", "A C"},
    {"UnregistersALaterOne", nullptr, [](World& w, Probe&) { w["C"].isRegisteredNotifieeIs(false); }, "A B",
     "A B"},
    {"UnregistersAnEarlierOne", nullptr, [](World& w, Probe&) { w["A"].isRegisteredNotifieeIs(false); },
     "A B C", "B C"},
    {"ReRegistersItselfAtTheEnd", nullptr,
     [](World&, Probe& b) {
       b.isRegisteredNotifieeIs(false);
       b.isRegisteredNotifieeIs(true);
     },
     "A B C", "A C B"},
    // B goes on touching itself after dropping the last reference: the pass
    // keeps it alive (ASan would see a use after free).
    {"DropsItself", nullptr,
     [](World& w, Probe& b) {
       if (b.calls > 1) return;
       w.held.erase("B");
       b.calls += 100;
     },
     "A B C ~B", "A C"},
    {"DropsALaterOne", nullptr, [](World& w, Probe&) { w.held.erase("C"); }, "A B ~C", "A B"},
    {"DropsAnEarlierOne", nullptr, [](World& w, Probe&) { w.held.erase("A"); }, "A B C ~A", "B C"},
    // The reactors hold the record: dropping it mid-pass frees nothing.
    {"DropsTheRecord", nullptr, [](World& w, Probe&) { w.rec = nullptr; }, "A B C", "A B C"},
    {"AddsAReactor", nullptr,
     [](World& w, Probe& b) {
       if (b.calls == 1) w.add("D");
     },
     "A B C", "A B C D"},
    {"SwitchesALaterOneOff", nullptr, [](World& w, Probe&) { w["C"].hasNotificationActiveIs(false); }, "A B",
     "A B"},
    {"MarksALaterOne", nullptr, [](World& w, Probe&) { w["C"].kivDoZombieReactors(true); }, "A B", "A B"},
    {"SwitchedOffFromTheStart", [](World& w) { w["B"].hasNotificationActiveIs(false); }, nullptr, "A C",
     "A C"},
    {"MarkedFromTheStart", [](World& w) { w["B"].kivDoZombieReactors(true); }, nullptr, "A C", "A C"},
    {"Throws", nullptr,
     [](World&, Probe& b) {
       if (b.calls == 1) Kiv::throwRangeException("level refused");
     },
     "A B B!256:level refused C", "A B C"},
    {"ThrowsANonStandardValue", nullptr,
     [](World&, Probe& b) {
       if (b.calls == 1) throw 42;
     },
     "A B B!256:unknown exception C", "A B C"},
    // A setter called from a callback runs a nested pass of its own.
    {"StartsANestedPass", nullptr,
     [](World& w, Probe& b) {
       if (b.calls == 1) w.recRaw->levelIs(2);
     },
     "A B A B C C", "A B C"},
    // Dropped inside the nested pass: both passes hold C, neither may call it.
    {"DropsALaterOneInANestedPass", nullptr,
     [](World& w, Probe& b) {
       if (b.calls == 1) w.recRaw->levelIs(2);
       if (b.calls == 2) w.held.erase("C");
     },
     "A B A B ~C", "A B"},
};

class Disruption : public Fixture, public testing::WithParamInterface<Disrupter> {};

TEST_P(Disruption, SkipsWhatIsGoneAndFreesNothingMidPass) {
  Disrupter const& d = GetParam();
  World w;
  w.add("A");
  w.add("B");
  w.add("C");
  if (d.setUp) d.setUp(w);
  w.disrupt = d.onB;

  w.recRaw->levelIs(1);
  EXPECT_EQ(joined(w.log), d.firstPass);
  w.log.clear();
  w.recRaw->levelIs(1);
  EXPECT_EQ(joined(w.log), d.secondPass);
  w.disrupt = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Notifier, Disruption, testing::ValuesIn(kDisrupters),
                         [](auto const& info) { return std::string(info.param.name); });

class Plain : public Rec::NotifieeConst {
 public:
  void onLevel() override { Kiv::throwRangeException("level refused"); }
};

TEST_F(Fixture, UncaughtCallbackFailureIsTracedAndCountedByDefault) {
  Kiv::traceLevelsIs("Kiv/1");
  auto rec = Kiv::make<Rec>("rec");
  auto r = Kiv::make<Plain>();
  r->notifierIs(rec);
  r->isRegisteredNotifieeIs(true);
  r->hasNotificationActiveIs(true);
  auto const before = Kiv::Expect::failures();
  rec->levelIs(1);
  EXPECT_EQ(Kiv::Expect::failures(), before + 1);
  ASSERT_EQ(sink->records.size(), 1U);
  EXPECT_EQ(sink->records[0].message, "notification 256 failed: level refused");
  EXPECT_EQ(sink->records[0].level, 1);
  // The loop's error count and handler learn of it, as of a failed expiry.
  EXPECT_EQ(Kiv::activityManager()->callbackErrors(), 1U);
  EXPECT_EQ(Kiv::activityManager()->lastCallbackError(), "level refused");
}

// Logs "name:callback@activity", deferring first when kivOnAttribute says so.
class Deferring : public Rec::NotifieeConst {
 public:
  Deferring(std::vector<std::string>* log, std::string name, Ptr<Kiv::ActivityConfig> const& activity,
            Ptr<Rec> const& rec, int* destroyed = nullptr)
      : log_(log), name_(std::move(name)), destroyed_(destroyed) {
    kivFwkActivityIs(activity);
    notifierIs(rec);
    isRegisteredNotifieeIs(true);
    hasNotificationActiveIs(true);
  }
  ~Deferring() override {
    if (destroyed_) ++*destroyed_;
  }
  void onLevel() override {
    if (kivOnAttribute(Rec::levelAttrId)) return;
    record("level");
  }
  void onItem(U32 key) override {
    if (kivOnAttribute(Rec::itemAttrId)) return;
    record("item[" + std::to_string(key) + "]");
  }

 private:
  void record(std::string const& what) {
    auto* a = Kiv::activityManager()->currentActivity();
    log_->push_back(name_ + ":" + what + "@" + (a ? a->name().string() : "default"));
  }
  std::vector<std::string>* log_;
  std::string name_;
  int* destroyed_;
};

class Deferral : public Fixture {
 protected:
  std::vector<std::string> log_;
  Ptr<Kiv::ActivityConfig> other_ = Kiv::make<Kiv::ActivityConfig>("other");
  Ptr<Rec> rec_ = Kiv::make<Rec>("rec");
};

TEST_F(Deferral, ReplaysTheSameCallbackWithItsKeyFromTheLoop) {
  auto deferred = Kiv::make<Deferring>(&log_, "D", other_, rec_);
  auto direct = Kiv::make<Deferring>(&log_, "N", nullptr, rec_);

  rec_->levelIs(1);
  rec_->itemIs(Kiv::make<Item>(7));
  EXPECT_EQ(joined(log_), "N:level@default N:item[7]@default");
  EXPECT_EQ(loop().pendingTasks(), 1U);

  log_.clear();
  loop().runUntil(0);
  EXPECT_EQ(joined(log_), "D:level@other D:item[7]@other");
  EXPECT_EQ(loop().currentActivity(), nullptr);

  // A direct call, outside a delivery, is never deferred.
  log_.clear();
  deferred->onLevel();
  EXPECT_EQ(joined(log_), "D:level@default");
  EXPECT_EQ(loop().pendingTasks(), 0U);
}

TEST_F(Deferral, NothingIsReplayedToAReactorThatIsOffMarkedOrDropped) {
  struct Case {
    char const* name;
    std::function<void(Ptr<Deferring>&)> disrupt;
  } const cases[] = {
      {"switched off", [](Ptr<Deferring>& r) { r->hasNotificationActiveIs(false); }},
      {"marked", [](Ptr<Deferring>& r) { r->kivDoZombieReactors(true); }},
      {"dropped", [](Ptr<Deferring>& r) { r = nullptr; }},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    int destroyed = 0;
    log_.clear();
    auto r = Kiv::make<Deferring>(&log_, "D", other_, rec_, &destroyed);
    rec_->levelIs(1);
    c.disrupt(r);
    loop().runUntil(0);
    EXPECT_EQ(joined(log_), "");
    r = nullptr;
    EXPECT_EQ(destroyed, 1);
  }
}

// The check a callback makes before its handler: skipped while the delivery
// waits for the reactor's activity and while the reactor is marked.
TEST_F(Deferral, ACallbackIsSkippedWhenDeferredOrMarked) {
  class Checking : public Rec::NotifieeConst {
   public:
    Checking(Ptr<Kiv::ActivityConfig> const& activity, Ptr<Rec> const& rec) {
      kivFwkActivityIs(activity);
      notifierIs(rec);
      isRegisteredNotifieeIs(true);
      hasNotificationActiveIs(true);
    }
    void onLevel() override { skipped.push_back(kivSkipCallback(Rec::levelAttrId)); }
    std::vector<bool> skipped;
  };
  auto const deferred = Kiv::make<Checking>(other_, rec_);
  auto const direct = Kiv::make<Checking>(nullptr, rec_);
  rec_->levelIs(1);
  loop().runUntil(0);  // the replay runs on the reactor's activity
  EXPECT_EQ(deferred->skipped, (std::vector<bool>{true, false}));
  EXPECT_EQ(direct->skipped, (std::vector<bool>{false}));
  direct->kivDoZombieReactors(true);
  direct->onLevel();
  EXPECT_EQ(direct->skipped, (std::vector<bool>{false, true}));
}

// A reactor of another activity whose callback first sets off a pass to a
// reactor without an activity, and that one calls the first one's other
// callback directly: that inner call is no delivery of the first reactor, so
// it runs at once and is not taken for the outer delivery (which alone is
// replayed, once).
TEST_F(Deferral, ACallFromInsideAnInnerDeliveryIsADirectCall) {
  auto inner = Kiv::make<Rec>("inner");
  class StartsAPassFirst : public Deferring {
   public:
    StartsAPassFirst(std::vector<std::string>* log, Ptr<Kiv::ActivityConfig> const& activity,
                     Ptr<Rec> const& rec, Rec* inner)
        : Deferring(log, "A", activity, rec), inner_(inner) {}
    void onLevel() override {
      inner_->levelIs(inner_->level() + 1);
      Deferring::onLevel();
    }

   private:
    Rec* inner_;
  };
  struct CallsDirectly : Rec::NotifieeConst {
    void onLevel() override { target->onItem(9); }
    Deferring* target = nullptr;
  };
  auto a = Kiv::make<StartsAPassFirst>(&log_, other_, rec_, inner.ptr());
  auto b = Kiv::make<CallsDirectly>();
  b->target = a.ptr();
  b->notifierIs(inner);
  b->isRegisteredNotifieeIs(true);
  b->hasNotificationActiveIs(true);

  rec_->levelIs(1);
  EXPECT_EQ(joined(log_), "A:item[9]@default");
  log_.clear();
  loop().runUntil(0);
  EXPECT_EQ(joined(log_), "A:item[9]@other A:level@other");
  EXPECT_EQ(loop().pendingTasks(), 0U);
}

// A manager discarded with a replay still queued must not leak the reactor.
TEST_F(Deferral, DiscardedReplayReleasesTheReactor) {
  int destroyed = 0;
  auto r = Kiv::make<Deferring>(&log_, "D", other_, rec_, &destroyed);
  rec_->levelIs(1);
  r = nullptr;
  Kiv::activityManagerIs(Kiv::make<Kiv::ActivityManager>());
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
}  // namespace KivTest

namespace KivTest {
namespace {
// A record held only by its reactor; the reactor lets go of itself in the
// first of the two passes of a member change.
class SelfDropper : public Rec::NotifieeConst {
 public:
  void onItem(U32) override { self = nullptr; }
  Kiv::Ptr<SelfDropper> self;
};

TEST_F(Fixture, RecordFreedInTheFirstOfTwoPassesSurvivesTheSecond) {
  Rec* rec = nullptr;
  {
    auto r = Kiv::make<SelfDropper>();
    auto owned = Kiv::make<Rec>("rec");
    rec = owned.ptr();
    r->notifierIs(owned);
    r->isRegisteredNotifieeIs(true);
    r->hasNotificationActiveIs(true);
    r->self = r;
  }
  rec->itemIs(Kiv::make<Item>(1));
}
}  // namespace
}  // namespace KivTest

namespace KivTest {
namespace {
// Which reactors a pass calls: only those of the callback's reactor type,
// whatever passes of other types the same reactor has had, and as what the
// reactor is at the moment of the pass.
class EntityWatcher : public Kiv::Entity::NotifieeConst {
 public:
  explicit EntityWatcher(std::vector<std::string>* log) : log_(log) {}
  void onParent() override { log_->push_back("entity:parent"); }

 private:
  std::vector<std::string>* log_;
};

template <class R>
Ptr<R> watching(Ptr<R> r, Ptr<Rec> const& rec) {
  r->notifierIs(rec);
  r->isRegisteredNotifieeIs(true);
  r->hasNotificationActiveIs(true);
  return r;
}

TEST_F(Fixture, PassesOfEitherTypeReachTheReactorsOfThatType) {
  std::vector<std::string> log;
  auto rec = Kiv::make<Rec>("rec");
  auto const plain = watching(Kiv::make<EntityWatcher>(&log), rec);
  auto const full = watching(Kiv::make<Recorder>(&log), rec);
  // Alternating types: each answer kept for one type must not stand for the other.
  for (int i = 0; i < 2; ++i) {
    rec->levelIs(1);
    rec->parentIs(nullptr);
  }
  EXPECT_EQ(joined(log), "level entity:parent parent level entity:parent parent");
}

// A reactor level that starts a pass while the reactor is being built: at
// that moment the reactor is only this level, not yet a reactor of the
// record's own type, so the pass leaves it out; once built, it is one.
std::function<void()> passWhileBuilt;
Kiv::Entity const* builtOn = nullptr;
class PassWhileBuilt : public Kiv::Entity::NotifieeConst {
 protected:
  PassWhileBuilt() {
    newRef();  // counted while it is built, so that the pass's hold cannot free it
    notifierIs(Ptr<Kiv::PtrInterface const>(builtOn));
    isRegisteredNotifieeIs(true);
    hasNotificationActiveIs(true);
    passWhileBuilt();
  }
};
class LateRec : public Kiv::Entity {
 public:
  class NotifieeConst : public Kiv::NotifieeOf<LateRec, PassWhileBuilt> {
   public:
    virtual void onLevel() {}
  };
  LateRec() : Entity("late") {}
  KIV_ATTRIBUTE(U32, level, Level, 256, 0)
};
class BuiltLate : public LateRec::NotifieeConst {
 public:
  explicit BuiltLate(std::vector<std::string>* log) : log_(log) {}
  void onLevel() override { log_->push_back("level " + std::to_string(notifier()->level())); }

 private:
  std::vector<std::string>* log_;
};

TEST_F(Fixture, AReactorIsJudgedAsWhatItIsWhenThePassMeetsIt) {
  std::vector<std::string> log;
  auto rec = Kiv::make<LateRec>();
  builtOn = rec.ptr();
  passWhileBuilt = [&] { rec->levelIs(1); };
  Ptr<BuiltLate> const r(new BuiltLate(&log));
  r->deleteRef();  // the constructor's own count; r holds it now
  rec->levelIs(2);
  EXPECT_EQ(joined(log), "level 2");
  passWhileBuilt = nullptr;
  builtOn = nullptr;
}

// More reactors than a pass keeps on the stack: the same guarantees.
TEST_F(Fixture, ALongListIsPassedInOrderAndSkipsWhatGoesMidPass) {
  std::vector<std::string> log;
  auto rec = Kiv::make<Rec>("rec");
  struct Named : Rec::NotifieeConst {
    Named(std::vector<std::string>* log, int i, std::vector<Ptr<Named>>* all) : log(log), i(i), all(all) {}
    void onLevel() override {
      log->push_back(std::to_string(i));
      if (i == 3) (*all)[11] = nullptr;  // dropped before its turn
    }
    std::vector<std::string>* log;
    int i;
    std::vector<Ptr<Named>>* all;
  };
  std::vector<Ptr<Named>> all;
  all.reserve(12);
  for (int i = 0; i < 12; ++i) all.push_back(watching(Kiv::make<Named>(&log, i, &all), rec));
  rec->levelIs(1);
  EXPECT_EQ(joined(log), "0 1 2 3 4 5 6 7 8 9 10");
}
}  // namespace
}  // namespace KivTest
