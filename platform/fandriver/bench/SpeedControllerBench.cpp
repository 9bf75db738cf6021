// The cost of one poll's work in the speed controller: handleTach on a
// count that moves a little every poll (the common case: regulating near
// the target), with and without an observer registered, and through a
// glitch. One controller per fan and one call per fan every 2 s, so this is
// about staying small, not about throughput.
#include <benchmark/benchmark.h>

#include <array>

#include "fandriver/TachConversion.h"
#include "fandriver/TachSpeedControllerBase.h"

namespace {

using FanDriver::TachSpeedControllerBase;

std::array<U16, 8> noisyCounts() {
  std::array<U16, 8> counts{};
  double const rpm[] = {5990, 6010, 6040, 5970, 6000, 6025, 5985, 6005};
  for (std::size_t n = 0; n < counts.size(); ++n) counts[n] = FanDriver::tachFromRpm(rpm[n], 22700, 2);
  return counts;
}

Kiv::Ptr<TachSpeedControllerBase> newController() {
  auto c = Kiv::make<TachSpeedControllerBase>("speedCtrlr", Units::Rpm(10000), 22700u, 2);
  c->doSetTargetFanSpeed(60);
  return c;
}

void BM_HandleTach(benchmark::State& state) {
  auto c = newController();
  auto const counts = noisyCounts();
  std::size_t n = 0;
  for (auto _ : state) {
    c->handleTach(counts[n++ % counts.size()]);
    benchmark::DoNotOptimize(c->pwm());
  }
}
BENCHMARK(BM_HandleTach);

struct Observer : TachSpeedControllerBase::NotifieeConst {
  U64 calls = 0;
  void onPwm() override { ++calls; }
  void onHistory(FanDriver::HistoryIndex) override { ++calls; }
};

void BM_HandleTachObserved(benchmark::State& state) {
  auto c = newController();
  auto o = Kiv::make<Observer>();
  o->notifierIs(c);
  o->isRegisteredNotifieeIs(true);
  o->hasNotificationActiveIs(true);
  auto const counts = noisyCounts();
  std::size_t n = 0;
  for (auto _ : state) {
    c->handleTach(counts[n++ % counts.size()]);
    benchmark::DoNotOptimize(o->calls);
  }
}
BENCHMARK(BM_HandleTachObserved);

void BM_HandleTachGlitch(benchmark::State& state) {
  auto c = newController();
  c->handleTach(FanDriver::tachFromRpm(6000, 22700, 2));
  for (auto _ : state) {
    c->handleTach(1);
    benchmark::DoNotOptimize(c->pwm());
  }
}
BENCHMARK(BM_HandleTachGlitch);

}  // namespace
