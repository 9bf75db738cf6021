// The activity loop with descriptors, posted tasks and pass-end hooks: pipes
// stand for sockets, another thread for an outside server.
#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "kiv/test/KivTestSupport.h"

namespace KivTest {
namespace {

using Kiv::ActivityManager;
using Kiv::Ptr;

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    closeWrite();
    if (read >= 0) close(read);
  }
  void closeWrite() {
    if (write >= 0) close(std::exchange(write, -1));
  }
  void put(std::string const& text) const {
    EXPECT_EQ(::write(write, text.data(), text.size()), ssize_t(text.size()));
  }
};

// Reads what arrives and runs its action after each read.
class Reader : public Kiv::DescriptorReactor {
 public:
  explicit Reader(int fd) : DescriptorReactor(fd) {}
  void onReadable() override {
    char buffer[64];
    ssize_t const n = ::read(descriptor(), buffer, sizeof buffer);
    if (n == 0) ++hangUps;
    if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    if (action) action(*this, n);
  }
  std::string got;
  int hangUps = 0;
  std::function<void(Reader&, ssize_t)> action;
};

class Tick : public Kiv::Clock::NotifieeConst {
 public:
  explicit Tick(std::function<void()> action) : action_(std::move(action)) {
    notifierIs(Kiv::activityManager()->clock());
    hasNotificationActiveIs(true);
  }
  void onTime() override { action_(); }

 private:
  std::function<void()> action_;
};

class DescriptorLoopTest : public Fixture {
 protected:
  void realTime() { Kiv::activityManagerIs(Kiv::make<ActivityManager>(ActivityManager::TimeMode::realTime)); }
  std::string at() { return "@" + std::to_string(static_cast<long long>(Kiv::now())); }
};

// A real-time loop asleep with nothing armed wakes for a ready descriptor and
// for tasks posted from another thread, which run in posting order on the
// loop's own thread.
TEST_F(DescriptorLoopTest, RealTimeWakesForADescriptorAndForPostedTasks) {
  realTime();
  Pipe pipe;
  auto reader = Kiv::make<Reader>(pipe.read);
  loop().descriptorReactorIs(reader);
  std::vector<int> order;
  std::thread::id ranOn;
  std::thread outside([&] {
    pipe.put("ping");
    // Posted while the loop is asleep again (nothing is armed): only the
    // wake-up of postIs can end the run.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (int i = 0; i < 100; ++i) {
      loop().postIs([&, i] {
        ranOn = std::this_thread::get_id();
        order.push_back(i);
        if (i == 99) loop().stopIs();
      });
    }
  });
  loop().runUntil(ActivityManager::kForever);  // returns through the last posted task
  outside.join();
  EXPECT_EQ(reader->got, "ping");
  ASSERT_EQ(order.size(), 100u);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

// Virtual time: a ready descriptor is served between passes, before the clock
// jumps; the jump itself and the order of tasks and expiries do not change.
TEST_F(DescriptorLoopTest, VirtualTimeServesDescriptorsBetweenPasses) {
  Pipe pipe;
  auto reader = Kiv::make<Reader>(pipe.read);
  loop().descriptorReactorIs(reader);
  std::vector<std::string> log;
  reader->action = [&](Reader& r, ssize_t) { log.push_back(r.got + at()); };
  auto tick = Kiv::make<Tick>([&] {
    log.push_back("tick" + at());
    pipe.put("b");
  });
  tick->timeMinIs(5);
  loop().taskIs([&] { log.push_back("task" + at()); });
  pipe.put("a");
  loop().runUntil(1e6);
  EXPECT_EQ(joined(log), "task@0 a@0 tick@5 ab@5");
  EXPECT_EQ(Kiv::now(), 1e6);
  EXPECT_EQ(loop().sleeps(), 0u);
}

// Pass-end hooks run once per instant, after its tasks and expiries, and may
// remove themselves or each other; one that throws is reported like an expiry.
TEST_F(DescriptorLoopTest, PassEndHooksRunOncePerInstant) {
  std::vector<std::string> log;
  auto a = Kiv::make<Tick>([&] { log.push_back("a" + at()); });
  auto b = Kiv::make<Tick>([&] { log.push_back("b" + at()); });
  auto c = Kiv::make<Tick>([&] { log.push_back("c" + at()); });
  a->timeMinIs(1);
  b->timeMinIs(1);
  c->timeMinIs(2);
  U64 second = 0;
  U64 const first = loop().passEndIs([&] {
    log.push_back("end" + at());
    if (Kiv::now() == 2) loop().passEndDel(second);
  });
  second = loop().passEndIs([&] {
    log.push_back("second" + at());
    throw std::runtime_error("hook failed");
  });
  loop().runUntil(3);
  EXPECT_EQ(joined(log), "end@0 second@0 a@1 b@1 end@1 second@1 c@2 end@2");
  EXPECT_EQ(loop().callbackErrors(), 2u);
  EXPECT_EQ(loop().lastCallbackError(), "hook failed");
  loop().passEndDel(first);
  loop().runUntil(4);
  EXPECT_EQ(log.back(), "end@2");
}

// A peer that hangs up is delivered as readable; a reactor that then stops
// watching leaves the loop asleep instead of spinning on the hang-up, and a
// real-time run with nothing armed sleeps once for the whole span.
TEST_F(DescriptorLoopTest, AHangUpIsReadableOnceAndAnIdleRunSleepsOnce) {
  realTime();
  Pipe pipe;
  auto reader = Kiv::make<Reader>(pipe.read);
  reader->action = [](Reader& r, ssize_t n) {
    if (n == 0) r.interestIs(false, false);
  };
  loop().descriptorReactorIs(reader);
  pipe.closeWrite();
  loop().runUntil(Kiv::now() + 0.02);
  EXPECT_EQ(reader->hangUps, 1);
  EXPECT_LE(loop().sleeps(), 2u);  // at most one more for the span left after the hang-up
  U64 const before = loop().sleeps();
  loop().runUntil(Kiv::now() + 0.02);
  EXPECT_EQ(loop().sleeps(), before + 1);
}

// Callbacks that drop reactors: of two ready reactors that each drop the
// other, only the first is called; the one called drops the last reference
// to itself too and survives its own call; a destroyed reactor has left the
// loop.
TEST_F(DescriptorLoopTest, CallbacksMayDropReactors) {
  Pipe one, two;
  Ptr<Reader> readers[2] = {Kiv::make<Reader>(one.read), Kiv::make<Reader>(two.read)};
  int calls = 0;
  for (auto& reader : readers) {
    reader->action = [&](Reader& self, ssize_t) {
      ++calls;
      for (auto& r : readers) r = nullptr;
      self.got += "!";  // still alive for the rest of its call
    };
    loop().descriptorReactorIs(reader);
  }
  one.put("x");
  two.put("y");
  loop().runUntilIdle();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(loop().descriptorReactors(), 0u);
}

TEST_F(DescriptorLoopTest, RegistrationErrorsAndMoves) {
  auto bad = Kiv::make<Reader>(-1);
  EXPECT_THROW(loop().descriptorReactorIs(bad), Kiv::Exception);
  EXPECT_EQ(bad->manager(), nullptr);
  EXPECT_EQ(loop().descriptorReactors(), 0u);

  Pipe pipe;
  auto reader = Kiv::make<Reader>(pipe.read);
  auto other = Kiv::make<ActivityManager>();
  other->descriptorReactorIs(reader);
  loop().descriptorReactorIs(reader);  // leaves the other loop
  EXPECT_EQ(other->descriptorReactors(), 0u);
  EXPECT_EQ(reader->manager(), &loop());
  other = nullptr;
  pipe.put("z");
  loop().runUntilIdle();
  EXPECT_EQ(reader->got, "z");
  reader->interestIs(false, false);
  pipe.put("w");
  loop().runUntilIdle();
  EXPECT_EQ(reader->got, "z");
  reader->interestIs(true, false);
  loop().runUntilIdle();
  EXPECT_EQ(reader->got, "zw");
}

// What a real-time loop counts of itself: every pass in the histogram, the
// time asleep in none of them, an expiry fired well after its time as late,
// the end of the last pass. A virtual-time loop counts nothing.
TEST_F(DescriptorLoopTest, ARealTimeLoopCountsItsPassesAndLateExpiries) {
  auto const untouched = [](Kiv::LoopFigures const& f) {
    return f.passes() == 0 && f.lateExpiries == 0 &&
           f.lastPassEnd == Kiv::LoopFigures::WallClock::time_point{};
  };
  auto late = Kiv::make<Tick>([] {});
  late->timeMinIs(-5);  // long past
  loop().runUntilIdle();
  EXPECT_TRUE(untouched(loop().loopFigures()));

  realTime();
  EXPECT_TRUE(untouched(loop().loopFigures()));
  auto const before = Kiv::LoopFigures::WallClock::now();
  late = Kiv::make<Tick>([] {});
  late->timeMinIs(Kiv::now() - 1);
  constexpr double kAsleep = 0.25;
  double const end = Kiv::now() + kAsleep;
  auto last = Kiv::make<Tick>([] {});
  last->timeMinIs(end);
  loop().runUntil(end);
  Kiv::LoopFigures const f = loop().loopFigures();
  EXPECT_GE(f.passes(), 1u);  // the first pass untimed: when it began is not known
  EXPECT_GE(f.lateExpiries, 1u);
  EXPECT_LT(f.passSeconds, kAsleep) << "the loop's sleep counted as a pass";
  EXPECT_GE(f.lastPassEnd, before);
  EXPECT_LE(f.lastPassEnd, Kiv::LoopFigures::WallClock::now());
}

// The histogram's buckets take a pass by the first bound it stays within;
// lateness counts past kLateAfter only.
TEST(LoopFigures, BucketsAndLateness) {
  Kiv::LoopFigures f;
  auto const end = Kiv::LoopFigures::WallClock::now();
  using std::chrono::microseconds;
  for (auto took : {microseconds(0), microseconds(100), microseconds(101), microseconds(2'000'000)})
    f.passIs(end - took, end);
  EXPECT_EQ(f.passesWithin[0], 2u);
  EXPECT_EQ(f.passesWithin[1], 1u);
  EXPECT_EQ(f.passesWithin.back(), 1u);
  EXPECT_EQ(f.passes(), 4u);
  EXPECT_NEAR(f.passSeconds, 2.000201, 1e-9);
  EXPECT_EQ(f.lastPassEnd, end);
  for (double at : {10.0, 10.1, 10.1001, 12.0}) f.expiryIs(10.0, at);
  EXPECT_EQ(f.lateExpiries, 2u);
}

}  // namespace
}  // namespace KivTest
