// The costs the framework's hot paths put on every poll: arming a clock
// reactor among n armed ones, firing the earliest, and one notification pass
// over n registered reactors. Arming and firing should grow with log n.
#include <benchmark/benchmark.h>

#include <vector>

#include "kiv/ActivityManager.h"
#include "kiv/Attribute.h"
#include "kiv/Clock.h"

namespace {

// Re-arms itself two seconds on at every expiry, as a fan's poll does.
struct Tick : Kiv::Clock::NotifieeConst {
  void onTime() override { timeMinIs(timeMin() + 2.0); }
};

struct Armed {
  Kiv::Ptr<Kiv::ActivityManager> manager = Kiv::make<Kiv::ActivityManager>();
  std::vector<Kiv::Ptr<Tick>> reactors;

  explicit Armed(long n) {
    for (long i = 0; i < n; ++i) {
      auto r = Kiv::make<Tick>();
      r->notifierIs(manager->clock());
      r->hasNotificationActiveIs(true);
      r->timeMinIs(1.0 + static_cast<double>(i % 97));
      reactors.push_back(r);
    }
  }
};

void rearmInPlace(benchmark::State& state) {
  Armed armed(state.range(0));
  double t = 1000.0;
  std::size_t i = 0;
  for (auto _ : state) {
    armed.reactors[i]->timeMinIs(t);
    t += 0.001;
    i = (i + 1) % armed.reactors.size();
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(rearmInPlace)->RangeMultiplier(8)->Range(8, 32768)->Complexity(benchmark::oLogN);

// The earliest expiry fired (and its reactor re-armed in its callback).
void fireNext(benchmark::State& state) {
  Armed armed(state.range(0));
  auto const& clock = armed.manager->clock();
  for (auto _ : state) clock->fireNext(clock->nextExpiry());
  state.SetComplexityN(state.range(0));
}
BENCHMARK(fireNext)->RangeMultiplier(8)->Range(8, 32768)->Complexity(benchmark::oLogN);

struct Record : Kiv::Entity {
  class NotifieeConst : public Kiv::NotifieeOf<Record, Kiv::Entity::NotifieeConst> {
   public:
    virtual void onValue() {}
  };
  Record() : Kiv::Entity("record") {}
  KIV_ATTRIBUTE(double, value, Value, 256)
};

struct Watcher : Record::NotifieeConst {
  void onValue() override { ++calls; }
  long calls = 0;
};

void notificationPass(benchmark::State& state) {
  auto record = Kiv::make<Record>();
  std::vector<Kiv::Ptr<Watcher>> watchers;
  for (long i = 0; i < state.range(0); ++i) {
    auto w = Kiv::make<Watcher>();
    w->notifierIs(record);
    w->isRegisteredNotifieeIs(true);
    w->hasNotificationActiveIs(true);
    watchers.push_back(w);
  }
  double v = 0;
  for (auto _ : state) record->valueIs(v += 1.0);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(notificationPass)->RangeMultiplier(4)->Range(1, 256)->Complexity(benchmark::oN);

}  // namespace
