// The activity loop's waiting: an idle real-time run must go to sleep once per
// due time and no more (the counter sleeps_per_due_time stays at 1, the due
// times being the expiries and the run's end; a run with nothing armed sleeps
// once for its whole span), and what a registered
// descriptor adds to a virtual-time pass, where it is polled without blocking.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "kiv/ActivityManager.h"
#include "kiv/Clock.h"

namespace {

using Kiv::ActivityManager;

struct Every : Kiv::Clock::NotifieeConst {
  double period;
  U64 fired = 0;
  explicit Every(double p) : period(p) {}
  void onTime() override {
    ++fired;
    timeMinIs(timeMin() + period);
  }
};

struct Idle : Kiv::DescriptorReactor {
  explicit Idle(int fd) : DescriptorReactor(fd) {}
};

void idleRealTimeSleeps(benchmark::State& state) {
  auto manager = Kiv::make<ActivityManager>(ActivityManager::TimeMode::realTime);
  Kiv::activityManagerIs(manager);
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) state.SkipWithError("no pipe");
  auto quiet = Kiv::make<Idle>(fds[0]);  // a socket with no traffic
  manager->descriptorReactorIs(quiet);
  auto timer = Kiv::make<Every>(0.005);
  timer->notifierIs(manager->clock());
  timer->hasNotificationActiveIs(true);
  U64 expiries = 0;
  U64 sleeps = 0;
  for (auto _ : state) {
    timer->fired = 0;
    U64 const before = manager->sleeps();
    double const start = manager->now();
    timer->timeMinIs(start + timer->period);
    manager->runUntil(start + 0.1 - 0.001);  // nineteen expiries, then the end
    expiries += timer->fired;
    sleeps += manager->sleeps() - before;
    timer->timeMinIs(Kiv::Clock::kDisarmed);
  }
  state.counters["expiries"] =
      benchmark::Counter(static_cast<double>(expiries), benchmark::Counter::kAvgIterations);
  state.counters["sleeps_per_due_time"] =
      static_cast<double>(sleeps) / static_cast<double>(expiries + state.iterations());
  manager->descriptorReactorDel(quiet.ptr());
  close(fds[0]);
  close(fds[1]);
  Kiv::activityManagerIs(nullptr);
}
BENCHMARK(idleRealTimeSleeps)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void idleRealTimeNothingArmed(benchmark::State& state) {
  auto manager = Kiv::make<ActivityManager>(ActivityManager::TimeMode::realTime);
  Kiv::activityManagerIs(manager);
  U64 const before = manager->sleeps();
  for (auto _ : state) manager->runUntil(manager->now() + 0.1);
  state.counters["sleeps_per_run"] =
      benchmark::Counter(static_cast<double>(manager->sleeps() - before), benchmark::Counter::kAvgIterations);
  Kiv::activityManagerIs(nullptr);
}
BENCHMARK(idleRealTimeNothingArmed)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// One virtual-time pass (an expiry and the jump to the next), with n quiet
// descriptors registered; n = 0 is the loop as the simulator runs it alone.
void virtualPassWithDescriptors(benchmark::State& state) {
  auto manager = Kiv::make<ActivityManager>();
  Kiv::activityManagerIs(manager);
  std::vector<int> fds;
  std::vector<Kiv::Ptr<Idle>> quiet;
  for (long i = 0; i < state.range(0); ++i) {
    int p[2];
    if (pipe2(p, O_NONBLOCK | O_CLOEXEC) != 0) state.SkipWithError("no pipe");
    fds.insert(fds.end(), {p[0], p[1]});
    quiet.push_back(Kiv::make<Idle>(p[0]));
    manager->descriptorReactorIs(quiet.back());
  }
  auto timer = Kiv::make<Every>(1.0);
  timer->notifierIs(manager->clock());
  timer->hasNotificationActiveIs(true);
  timer->timeMinIs(1.0);
  double t = 0;
  for (auto _ : state) manager->runUntil(t += 1.0);
  quiet.clear();
  for (int fd : fds) close(fd);
  Kiv::activityManagerIs(nullptr);
}
BENCHMARK(virtualPassWithDescriptors)->Arg(0)->Arg(1)->Arg(8);

}  // namespace
