// One turn of the activity loop that fires a clock expiry whose reactor
// re-arms itself, among n armed timers: the framework's loop side by side
// with libevent's, on the same schedule, in the same binary.
//
// The schedule: n timers, timer i first due at (i + 1) microseconds, each
// re-armed one period (n microseconds) after its expiry, so exactly one timer
// is due at a time and n are always armed. Both sides run a whole turn of
// their loop per expiry, as a program built on either runs it: the
// framework's loop runs in virtual time to the next expiry (runUntil: its
// tasks, the expiries due, the end of the pass, the descriptors, the move of
// the clock); libevent reads the monotonic clock, so this binary supplies
// clock_gettime itself, setting libevent's clock to each expiry in turn
// (every other caller gets the real time), and runs one non-blocking turn of
// event_base_loop.
//
// Two ways to run it:
//   clock_fire_bench [Google Benchmark options]     timed cases
//   clock_fire_bench --fires kiv|libevent N M       exactly M expiries among N,
//                                                   for instruction counts
// (scripts/callgrind.sh runs the second with M and 2M and differences).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <event2/event.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "kiv/ActivityManager.h"
#include "kiv/Clock.h"

namespace {

// libevent's clock: virtual while a libevent schedule runs.
bool virtualMonotonic = false;
timespec virtualNow{};

using ClockGettime = int (*)(clockid_t, timespec*);
ClockGettime realClockGettime() {
  static auto const real = reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
  return real;
}

}  // namespace

extern "C" int clock_gettime(clockid_t id, timespec* ts) {
  if (virtualMonotonic && (id == CLOCK_MONOTONIC || id == CLOCK_MONOTONIC_COARSE)) {
    *ts = virtualNow;
    return 0;
  }
  return realClockGettime()(id, ts);
}

namespace {

constexpr long kMicro = 1000000;

// Re-arms itself one period after its expiry.
struct Tick : Kiv::Clock::NotifieeConst {
  explicit Tick(double period) : period(period) {}
  void onTime() override { timeMinIs(timeMin() + period); }
  double period;
};

class KivSchedule {
 public:
  explicit KivSchedule(long n) {
    double const period = static_cast<double>(n) / kMicro;
    for (long i = 0; i < n; ++i) {
      auto r = Kiv::make<Tick>(period);
      r->notifierIs(manager_->clock());
      r->hasNotificationActiveIs(true);
      r->timeMinIs(static_cast<double>(i + 1) / kMicro);
      reactors_.push_back(r);
    }
  }
  ~KivSchedule() { Kiv::activityManagerIs(nullptr); }
  KivSchedule(KivSchedule const&) = delete;
  KivSchedule& operator=(KivSchedule const&) = delete;

  void fire() { manager_->runUntil(clock_.nextExpiry()); }

 private:
  Kiv::Ptr<Kiv::ActivityManager> manager_ = installed(Kiv::make<Kiv::ActivityManager>());
  Kiv::Clock& clock_ = *manager_->clock();
  std::vector<Kiv::Ptr<Tick>> reactors_;

  static Kiv::Ptr<Kiv::ActivityManager> installed(Kiv::Ptr<Kiv::ActivityManager> manager) {
    Kiv::activityManagerIs(manager);  // the process's loop, as in a program built on it
    return manager;
  }
};

class LibeventSchedule {
 public:
  explicit LibeventSchedule(long n) {
    period_ = timeval{n / kMicro, n % kMicro};
    virtualNow = timespec{};
    virtualMonotonic = true;
    base_ = event_base_new();
    if (!base_) {
      std::fputs("clock_fire_bench: event_base_new failed\n", stderr);
      std::exit(1);
    }
    events_.reserve(static_cast<std::size_t>(n));
    for (long i = 0; i < n; ++i) {
      event* ev = evtimer_new(base_, &LibeventSchedule::onTimer, event_self_cbarg());
      events_.push_back(ev);
      timeval const first{(i + 1) / kMicro, (i + 1) % kMicro};
      evtimer_add(ev, &first);
    }
    event_base_loop(base_, EVLOOP_NONBLOCK | EVLOOP_ONCE);  // the first turn reads the clock once more
    next_ = 1;
  }
  ~LibeventSchedule() {
    for (event* ev : events_) event_free(ev);
    event_base_free(base_);
    virtualMonotonic = false;
  }
  LibeventSchedule(LibeventSchedule const&) = delete;
  LibeventSchedule& operator=(LibeventSchedule const&) = delete;

  // The clock moves to the next expiry; one turn of the loop fires it.
  void fire() {
    virtualNow.tv_sec = next_ / kMicro;
    virtualNow.tv_nsec = (next_ % kMicro) * 1000;
    ++next_;
    event_base_loop(base_, EVLOOP_NONBLOCK | EVLOOP_ONCE);
  }

 private:
  static void onTimer(evutil_socket_t, short, void* ev) { evtimer_add(static_cast<event*>(ev), &period_); }

  static inline timeval period_{};
  event_base* base_ = nullptr;
  std::vector<event*> events_;
  long next_ = 0;
};

// Every timer fired and re-armed once: the schedule as it runs from then on.
template <class Schedule>
void warmUp(Schedule& schedule, long n) {
  for (long i = 0; i < n; ++i) schedule.fire();
}

template <class Schedule>
void loopTurn(benchmark::State& state) {
  Schedule schedule(state.range(0));
  warmUp(schedule, state.range(0));
  for (auto _ : state) schedule.fire();
}
BENCHMARK(loopTurn<KivSchedule>)->Name("loopTurn/kiv")->Arg(1000)->Arg(100000);
BENCHMARK(loopTurn<LibeventSchedule>)->Name("loopTurn/libevent")->Arg(1000)->Arg(100000);

// Kept out of line so that an instruction counter can collect exactly this.
template <class Schedule>
[[gnu::noinline]] void runFires(Schedule& schedule, long fires) {
  for (long i = 0; i < fires; ++i) schedule.fire();
}

template <class Schedule>
int countedRun(long n, long fires) {
  Schedule schedule(n);
  warmUp(schedule, n);
  runFires(schedule, fires);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--fires") == 0) {
    if (argc != 5) {
      std::fputs("usage: clock_fire_bench --fires kiv|libevent N M\n", stderr);
      return 2;
    }
    long const n = std::atol(argv[3]);
    long const fires = std::atol(argv[4]);
    if (n <= 0 || fires < 0) {
      std::fputs("clock_fire_bench: N must be positive and M not negative\n", stderr);
      return 2;
    }
    std::string const which = argv[2];
    if (which == "kiv") return countedRun<KivSchedule>(n, fires);
    if (which == "libevent") return countedRun<LibeventSchedule>(n, fires);
    std::fputs("clock_fire_bench: the schedule is kiv or libevent\n", stderr);
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
