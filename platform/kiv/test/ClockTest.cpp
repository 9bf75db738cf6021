// The clock and the activity loop: expiry order, re-arming, disarming,
// virtual time, tasks before expiries, failing callbacks and real time.
#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <tuple>

#include "kiv/test/KivTestSupport.h"

namespace KivTest {
namespace {

using Kiv::Ptr;

// Logs "name@now" on every expiry and then runs its action, if any.
class Tick : public Kiv::Clock::NotifieeConst {
 public:
  Tick(std::vector<std::string>* log, std::string name, int* destroyed = nullptr)
      : log_(log), name_(std::move(name)), destroyed_(destroyed) {
    notifierIs(Kiv::activityManager()->clock());
    hasNotificationActiveIs(true);
  }
  ~Tick() override {
    if (destroyed_) ++*destroyed_;
  }
  void onTime() override {
    ++fired;
    if (log_) log_->push_back(name_ + "@" + std::to_string(static_cast<long long>(Kiv::now())));
    if (action) action(*this);
  }
  std::function<void(Tick&)> action;
  int fired = 0;

 private:
  std::vector<std::string>* log_;
  std::string name_;
  int* destroyed_;
};

class ClockTest : public Fixture {
 protected:
  Ptr<Tick> tick(std::string const& name, double at) {
    auto t = Kiv::make<Tick>(&log_, name);
    t->timeMinIs(at);
    return t;
  }
  std::vector<std::string> log_;
};

TEST_F(ClockTest, FiresInTimeThenArmingOrderAndMovesReArmedEntries) {
  auto c = tick("C", 2), a = tick("A", 1), b = tick("B", 2), d = tick("D", 1);
  auto e = tick("E", 1), f = tick("F", 9);
  e->timeMinIs(3);  // later
  f->timeMinIs(2);  // earlier, after B among the reactors due at 2
  a->timeMinIs(1);  // the same time again: now after D
  EXPECT_EQ(loop().clock()->armedCount(), 6U);
  loop().runUntil(10);
  EXPECT_EQ(joined(log_), "D@1 A@1 C@2 B@2 F@2 E@3");
  EXPECT_FALSE(a->isArmed());
  EXPECT_EQ(a->timeMin(), 1);  // the armed time stays readable after the expiry
  EXPECT_EQ(Kiv::now(), 10);
}

// Against a sorted model, over random arming, re-arming, disarming and
// destruction: catches a heap that loses or misplaces entries.
TEST_F(ClockTest, HeapMatchesAModelUnderRandomChurn) {
  std::mt19937 random(820);
  std::vector<Ptr<Tick>> ticks;
  std::vector<std::pair<double, int>> expected;  // (time, arming sequence) of each armed reactor
  std::vector<int> sequenceOf(64, -1);
  ticks.reserve(64);
  for (int i = 0; i < 64; ++i) ticks.push_back(Kiv::make<Tick>(nullptr, std::to_string(i)));
  std::vector<int> order;
  for (int i = 0; i < 64; ++i) ticks[i]->action = [&order, i](Tick&) { order.push_back(i); };
  int sequence = 0;
  for (int step = 0; step < 2000; ++step) {
    int const i = static_cast<int>(random() % 64);
    switch (random() % 4) {
      case 0:
        ticks[i]->timeMinIs(Kiv::Clock::kDisarmed);
        sequenceOf[i] = -1;
        break;
      case 1:
        ticks[i] = Kiv::make<Tick>(nullptr, std::to_string(i));  // the armed one is destroyed
        ticks[i]->action = [&order, i](Tick&) { order.push_back(i); };
        sequenceOf[i] = -1;
        break;
      default: ticks[i]->timeMinIs(static_cast<double>(random() % 16)); sequenceOf[i] = sequence++;
    }
  }
  std::vector<std::tuple<double, int, int>> model;
  for (int i = 0; i < 64; ++i) {
    if (sequenceOf[i] >= 0) model.emplace_back(ticks[i]->timeMin(), sequenceOf[i], i);
  }
  std::sort(model.begin(), model.end());
  ASSERT_EQ(loop().clock()->armedCount(), model.size());
  loop().runUntil(16);
  std::vector<int> want;
  want.reserve(model.size());
  for (auto const& m : model) want.push_back(std::get<2>(m));
  EXPECT_EQ(order, want);
}

// Runs count reactors, each armed first at first(i), whose expiries do
// act(i, k, now, clock) (k: how often i has fired; clock: arm(j, t),
// disarm(j), renew(j) (a fresh reactor in j's place, the old one destroyed),
// armed(j)) until end, on the real clock and on a model that keeps (time,
// arming number) for each reactor and removes a reactor before its call (the
// real entry is in fact kept and settled afterwards); the orders of the
// expiries and what act returns must match.
template <class First, class Act>
void expectClockMatchesModel(int count, double end, First const& first, Act const& act) {
  struct Armed {
    double time;
    int sequence;
  };
  std::vector<std::optional<Armed>> model(count);
  int modelSequence = 0;
  struct ModelOps {
    std::vector<std::optional<Armed>>& model;
    int& sequence;
    void arm(int j, double t) const { model[j] = Armed{t, sequence++}; }
    void disarm(int j) const { model[j].reset(); }
    void renew(int j) const { model[j].reset(); }
    bool armed(int j) const { return model[j].has_value(); }
  } const modelOps{model, modelSequence};

  std::vector<int> fires(count, 0);
  std::vector<Ptr<Tick>> ticks(count);
  std::vector<int> order;
  std::vector<std::string> said;
  std::function<void(int)> make;
  struct RealOps {
    std::vector<Ptr<Tick>>& ticks;
    std::function<void(int)>& make;
    void arm(int j, double t) const { ticks[j]->timeMinIs(t); }
    void disarm(int j) const { ticks[j]->timeMinIs(Kiv::Clock::kDisarmed); }
    void renew(int j) const { make(j); }
    bool armed(int j) const { return ticks[j]->isArmed(); }
  } const realOps{ticks, make};
  make = [&](int i) {
    ticks[i] = Kiv::make<Tick>(nullptr, std::to_string(i));
    ticks[i]->action = [&, i](Tick&) {
      order.push_back(i);
      if (order.size() <= 4000) said.push_back(act(i, fires[i]++, Kiv::now(), realOps));
    };
  };
  for (int i = 0; i < count; ++i) make(i);
  for (int i = 0; i < count; ++i) {
    ticks[i]->timeMinIs(first(i));
    modelOps.arm(i, first(i));
  }
  Kiv::activityManager()->runUntil(end);

  std::vector<int> wantOrder;
  std::vector<std::string> wantSaid;
  std::vector<int> modelFires(count, 0);
  for (;;) {
    int next = -1;
    for (int i = 0; i < count; ++i) {
      if (!model[i] || model[i]->time > end) continue;
      if (next < 0 ||
          std::tie(model[i]->time, model[i]->sequence) < std::tie(model[next]->time, model[next]->sequence)) {
        next = i;
      }
    }
    if (next < 0) break;
    double const now = model[next]->time;
    model[next].reset();
    wantOrder.push_back(next);
    if (wantOrder.size() <= 4000) wantSaid.push_back(act(next, modelFires[next]++, now, modelOps));
  }
  ASSERT_GT(wantOrder.size(), 100U);
  EXPECT_EQ(order, wantOrder);
  EXPECT_EQ(said, wantSaid);
  std::size_t stillArmed = 0;
  for (auto const& m : model) stillArmed += m.has_value() ? 1 : 0;
  EXPECT_EQ(Kiv::activityManager()->clock()->armedCount(), stillArmed);
}

// What an expiry's own onTime() does to its reactor and to others: re-arming
// itself, at once or twice, disarming itself, arming and disarming others,
// asking whether it is armed.
TEST_F(ClockTest, ExpiriesThatReArmFromTheirOwnCallbackMatchAModel) {
  constexpr int kCount = 24;
  expectClockMatchesModel(
      kCount, 40, [](int i) { return i % 6; },
      [](int i, int k, double now, auto const& clock) {
        // Asked first only now and then: asking settles the entry early.
        std::string const before = (i + k) % 4 == 0 ? std::to_string(clock.armed(i)) : "-";
        clock.arm(i, now + (i * 7 + k) % 5);  // 0: again at the same time, after the others due then
        if ((i * k) % 4 == 1) clock.arm(i, now + 1 + i % 3);  // twice: the second time holds
        if ((i + k) % 3 == 0) clock.disarm((i + 1) % kCount);
        if ((i + k) % 4 == 1) clock.arm((i + 2) % kCount, now + k % 3);
        if ((i * k) % 5 == 2) clock.disarm(i);
        return before + std::to_string(clock.armed(i));
      });
}

// Periodic timers, as the agent's polls are, started together in fours: each
// re-arms itself one period on, with more periods than the clock keeps lanes
// for, two that differ by less than a lane tells apart (so one re-arming at
// the same time as the other lands before its lane's tail), a period changed now and then (a sensor backing
// off), and others disarmed, re-armed from outside their expiry, or destroyed while they wait.
TEST_F(ClockTest, PeriodicExpiriesMatchAModelWhateverTheirPeriods) {
  constexpr int kCount = 40;
  static constexpr double kPeriods[] = {1, 2, 1 + 1e-7, 0.5, 3, 0.7, 1.5, 5, 7, 2.5, 11, 0.25};
  constexpr int kKinds = static_cast<int>(std::size(kPeriods));
  expectClockMatchesModel(
      kCount, 120, [](int i) { return 0.5 * (i % 4); },
      [](int i, int k, double now, auto const& clock) {
        int const kind = (i + k / 6) % kKinds;  // a new period every sixth expiry
        clock.arm(i, now + kPeriods[kind]);
        if ((i + k) % 7 == 3) clock.disarm((i + 5) % kCount);
        if ((i * k) % 11 == 4) clock.arm((i + 3) % kCount, now + 0.5 * (k % 4));
        if ((i + 2 * k) % 13 == 6) clock.renew((i + 7) % kCount);
        if ((i + k) % 17 == 0) clock.arm((i + 7) % kCount, now + 1);
        return std::to_string(clock.armed(i));
      });
}

// An onTime() that runs the loop itself (a nested run) or throws after
// re-arming: its re-arming holds, and nothing fires twice.
TEST_F(ClockTest, AnExpiryThatRunsTheLoopOrThrowsKeepsItsReArming) {
  auto a = tick("A", 1), b = tick("B", 1), c = tick("C", 2);
  a->action = [&](Tick& t) {
    if (t.fired > 1) return;
    t.timeMinIs(3);
    loop().runUntil(2);  // B and C fire inside A's onTime
  };
  b->action = [&](Tick& t) {
    if (t.fired > 1) return;
    t.timeMinIs(4);
    Kiv::throwRangeException("late");
  };
  loop().runUntil(10);
  EXPECT_EQ(joined(log_), "A@1 B@1 C@2 A@3 B@4");
  EXPECT_EQ(loop().callbackErrors(), 1U);
  EXPECT_EQ(loop().clock()->armedCount(), 0U);
}

TEST_F(ClockTest, WhatDoesNotFire) {
  struct Case {
    char const* name;
    std::function<void(Tick&)> disrupt;  // applied after arming at 1
  } const cases[] = {
      {"disarmed with +inf", [](Tick& t) { t.timeMinIs(Kiv::Clock::kDisarmed); }},
      {"disarmed with NaN", [](Tick& t) { t.timeMinIs(std::numeric_limits<double>::quiet_NaN()); }},
      {"switched off", [](Tick& t) { t.hasNotificationActiveIs(false); }},
      {"marked", [](Tick& t) { t.kivDoZombieReactors(true); }},
      {"unbound", [](Tick& t) { t.notifierIs(nullptr); }},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    auto t = tick("T", 1);
    auto other = tick("O", 1);
    c.disrupt(*t);
    loop().runUntil(Kiv::now() + 5);
    EXPECT_EQ(t->fired, 0);
    EXPECT_EQ(other->fired, 1);
    EXPECT_FALSE(t->isArmed());
    EXPECT_EQ(loop().clock()->armedCount(), 0U);
  }
}

// The arming spellings: in seconds from now, at a time, and disarmed.
TEST_F(ClockTest, ArmInArmAtAndDisarm) {
  loop().runUntil(10);
  auto in = tick("In", Kiv::Clock::kDisarmed), at = tick("At", Kiv::Clock::kDisarmed);
  auto off = tick("Off", 11);
  in->armIn(2.5);
  at->armAt(11);
  off->disarm();
  EXPECT_EQ(in->timeMin(), 12.5);
  EXPECT_EQ(off->timeMin(), Kiv::Clock::kDisarmed);
  EXPECT_FALSE(off->isArmed());
  loop().runUntil(20);
  EXPECT_EQ(joined(log_), "At@11 In@12");
}

TEST_F(ClockTest, DestroyingAnArmedReactorRemovesIt) {
  int destroyed = 0;
  auto a = tick("A", 1), c = tick("C", 3);
  auto b = Kiv::make<Tick>(&log_, "B", &destroyed);
  b->timeMinIs(2);
  a->action = [&](Tick&) { b = nullptr; };  // from inside another expiry
  c->action = [&](Tick&) { c = nullptr; };  // its own last reference, during its own onTime
  loop().runUntil(5);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(joined(log_), "A@1 C@3");
  EXPECT_EQ(loop().clock()->armedCount(), 0U);
}

TEST_F(ClockTest, VirtualTimeJumpsAndStopsExactlyAtTheEnd) {
  auto periodic = tick("P", 2);
  periodic->action = [](Tick& t) { t.timeMinIs(Kiv::now() + 2); };
  loop().runUntil(1e6);
  EXPECT_EQ(periodic->fired, 500000);  // the expiry at exactly 1e6 included
  EXPECT_EQ(Kiv::now(), 1e6);
  EXPECT_EQ(periodic->timeMin(), 1e6 + 2);

  loop().runUntil(1e6 + 1);  // nothing due: the clock still moves to the end
  EXPECT_EQ(Kiv::now(), 1e6 + 1);
  loop().runUntil(5);  // never backwards
  EXPECT_EQ(Kiv::now(), 1e6 + 1);

  periodic = nullptr;
  auto late = tick("L", 1e9);
  loop().runUntilIdle(2e6);
  EXPECT_EQ(Kiv::now(), 1e6 + 1);  // idle run: no jump to its limit
  EXPECT_EQ(late->fired, 0);
}

TEST_F(ClockTest, TasksRunBeforeExpiriesDueAtTheSameTime) {
  auto a = tick("A", 1), b = tick("B", 1), now = tick("N", 0);
  loop().taskIs([&] { log_.emplace_back("task@0"); });
  a->action = [&](Tick&) { loop().taskIs([&] { log_.emplace_back("posted@1"); }); };
  loop().runUntil(1);
  EXPECT_EQ(joined(log_), "task@0 N@0 A@1 posted@1 B@1");
}

TEST_F(ClockTest, AThrowingExpiryIsReportedAndTheLoopGoesOn) {
  Kiv::traceLevelsIs("Kiv/1");
  std::vector<std::string> handled;
  loop().callbackErrorHandlerIs([&](std::string const& what) { handled.push_back(what); });
  auto bad = tick("X", 1), good = tick("G", 1);
  bad->action = [](Tick& t) {
    t.timeMinIs(Kiv::now() + 1);
    Kiv::throwRangeException("sensor gone");
  };
  good->action = [](Tick& t) { t.timeMinIs(Kiv::now() + 1); };
  loop().taskIs([] { throw 7; });
  loop().runUntil(3);
  EXPECT_EQ(joined(log_), "X@1 G@1 X@2 G@2 X@3 G@3");
  EXPECT_EQ(loop().callbackErrors(), 4U);
  EXPECT_EQ(loop().lastCallbackError(), "sensor gone");
  ASSERT_EQ(handled.size(), 4U);
  EXPECT_EQ(handled[0], "unknown exception");
  EXPECT_EQ(handled[1], "sensor gone");
  ASSERT_EQ(sink->records.size(), 4U);
  EXPECT_EQ(sink->records[0].message, "callback failed: unknown exception");
  EXPECT_EQ(sink->records[1].message, "callback failed: sensor gone");
  EXPECT_EQ(sink->records[1].module, "Kiv");
}

// A reactor outliving its manager keeps a clock that must not reach the
// freed manager.
TEST_F(ClockTest, AClockOutlivingItsManagerIsSafe) {
  auto t = tick("T", 4);
  loop().runUntil(3);
  Kiv::activityManagerIs(Kiv::make<Kiv::ActivityManager>());
  EXPECT_EQ(t->notifier()->now(), 3);
  t->timeMinIs(5);
  t = nullptr;
}

// Real time: ordering and stopping only, never durations.
TEST_F(ClockTest, RealTimeFiresInOrderAndStops) {
  Kiv::activityManagerIs(Kiv::make<Kiv::ActivityManager>(Kiv::ActivityManager::TimeMode::realTime));
  std::vector<std::string> order;
  auto slow = Kiv::make<Tick>(nullptr, "slow"), fast = Kiv::make<Tick>(nullptr, "fast");
  slow->action = [&](Tick&) {
    order.emplace_back("slow");
    Kiv::activityManager()->stopIs();
  };
  fast->action = [&](Tick&) { order.emplace_back("fast"); };
  double const start = Kiv::now();
  slow->timeMinIs(start + 0.02);
  fast->timeMinIs(start + 0.01);
  Kiv::activityManager()->runUntil(Kiv::ActivityManager::kForever);  // returns through stopIs
  EXPECT_EQ(order, (std::vector<std::string>{"fast", "slow"}));
  EXPECT_GE(Kiv::now(), start + 0.02);
}

}  // namespace
}  // namespace KivTest
