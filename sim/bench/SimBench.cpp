// How fast sb820-sim runs: the demo board with the real plug-in for the
// demo's 120 s and for a simulated day (whole runs, as the command does them,
// without log, summary or plot), and the chip model alone for a day.
#include <benchmark/benchmark.h>

#include "kiv/ActivityManager.h"
#include "sim/EventLog.h"
#include "sim/Simulation.h"
#include "sim/model/ModelChip.h"

namespace {

void BM_DemoBoard(benchmark::State& state) {
  Sim::Scenario const scenario = Sim::demoScenario();
  Sim::RunOptions options;
  options.quiet = true;
  options.until = static_cast<double>(state.range(0));
  for (auto _ : state) {
    if (Sim::runSimulation(scenario, options) != 0) state.SkipWithError("the run failed");
  }
  state.counters["simulated_s_per_s"] =
      benchmark::Counter(static_cast<double>(state.range(0)) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DemoBoard)->Arg(120)->Arg(86400)->Unit(benchmark::kMillisecond);

// The physics of the demo board for a day: every grid step of every fan and node.
void BM_ModelDay(benchmark::State& state) {
  Sim::Scenario const scenario = Sim::demoScenario();
  Sim::EventLog log;
  for (auto _ : state) {
    Kiv::activityManagerIs(Kiv::make<Kiv::ActivityManager>());
    auto chip = Kiv::make<Sim::Model::ModelChip>(scenario, log);
    for (auto const& f : scenario.fans) chip->fanIs(f);
    for (auto const& s : scenario.sensors) chip->sensorIs(s);
    Kiv::activityManager()->runUntil(86400.0);
    benchmark::DoNotOptimize(chip->sensorTemperature(1));
  }
  Kiv::activityManagerIs(nullptr);
}
BENCHMARK(BM_ModelDay)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
