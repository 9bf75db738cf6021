// How fast sb820-sim runs: the demo board with the real plug-in for the
// demo's 120 s and for a simulated day (whole runs, as the command does them,
// without log, summary or plot), a small rack, the chip model alone under
// the agent's access pattern for a day, and the event log's writer.
#include <benchmark/benchmark.h>

#include <ostream>
#include <streambuf>

#include "kiv/ActivityManager.h"
#include "scenario/RegisterMap.h"
#include "sim/EventLog.h"
#include "sim/ModelInputs.h"
#include "sim/Simulation.h"
#include "sim/model/ModelChip.h"

namespace {

namespace RM = Sim::RegisterMap;

void runDemo(benchmark::State& state, unsigned boards) {
  Sim::Scenario const scenario = Sim::demoScenario();
  Sim::RunOptions options;
  options.quiet = true;
  options.until = static_cast<double>(state.range(0));
  options.boards = boards;
  for (auto _ : state) {
    if (Sim::runSimulation(scenario, options) != 0) state.SkipWithError("the run failed");
  }
  state.counters["simulated_board_s_per_s"] = benchmark::Counter(
      static_cast<double>(state.range(0)) * boards * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

void BM_DemoBoard(benchmark::State& state) { runDemo(state, 1); }
BENCHMARK(BM_DemoBoard)->Arg(120)->Arg(86400)->Unit(benchmark::kMillisecond);

void BM_DemoRack10(benchmark::State& state) { runDemo(state, 10); }
BENCHMARK(BM_DemoRack10)->Arg(3600)->Unit(benchmark::kMillisecond);

// The demo board's chip for a day as the agent drives it: every second both
// bytes of three temperatures, every two seconds four tach counts and a new
// duty for each group.
void BM_ModelDay(benchmark::State& state) {
  Sim::Scenario const scenario = Sim::demoScenario();
  for (auto _ : state) {
    Kiv::activityManagerIs(Kiv::make<Kiv::ActivityManager>());
    auto chip = Kiv::make<Sim::Model::ModelChip>(Sim::powerOn(scenario, 0), nullptr);
    for (auto const& f : scenario.fans) chip->fanIs(Sim::fanInput(f));
    for (auto const& s : scenario.sensors) chip->sensorIs(Sim::thermalInput(s));
    U8 byte = 0;
    for (unsigned t = 1; t <= 86400; ++t) {
      Kiv::activityManager()->runUntil(t);
      for (unsigned input = 0; input < 3; ++input) {
        chip->byteRead(RM::tempLowRegister(input), &byte);
        chip->byteRead(RM::tempLowRegister(input) + 1, &byte);
      }
      if (t % 2 != 0) continue;
      for (unsigned fan = 1; fan <= 4; ++fan) {
        chip->byteRead(RM::tachLowRegister(fan), &byte);
        chip->byteRead(RM::tachLowRegister(fan) + 1, &byte);
        chip->byteWrite(RM::dutyRegister(fan), static_cast<U8>(0x92 + (t / 2 + fan) % 2));
      }
    }
    benchmark::DoNotOptimize(chip->sensorTemperature(1));
  }
  Kiv::activityManagerIs(nullptr);
}
BENCHMARK(BM_ModelDay)->Unit(benchmark::kMillisecond);

// A stream that takes every byte and keeps none.
class NullBuffer : public std::streambuf {
 protected:
  std::streamsize xsputn(char const*, std::streamsize n) override { return n; }
  int overflow(int c) override { return c; }
};

// The event log's commonest lines: a register read and a status.
void BM_EventLogLines(benchmark::State& state) {
  Kiv::activityManagerIs(Kiv::make<Kiv::ActivityManager>());
  NullBuffer buffer;
  std::ostream out(&buffer);
  Sim::EventLog log(&out);
  double t = 0;
  for (auto _ : state) {
    Kiv::activityManager()->runUntil(t += 0.05);
    log.access("read", 1173, 0x9C);
    log.status("sensor", 2, "temperature", 28.281999999999982);
  }
  state.SetItemsProcessed(2 * state.iterations());
  Kiv::activityManagerIs(nullptr);
}
BENCHMARK(BM_EventLogLines);

}  // namespace

BENCHMARK_MAIN();
