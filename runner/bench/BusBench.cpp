// The cost of a register access through the kernel: a FUSE register window
// (sb820-chip-file) named by SB820_CHIP_REGISTERS, read with a plain pread,
// through the runner's file bus (the bounded worker thread included), and
// a fan poll's three accesses (the tach's two bytes, the duty).
// scripts/runner-figures.sh starts the chip and runs this.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "runner/FileBus.h"

namespace {

char const* registers() { return std::getenv("SB820_CHIP_REGISTERS"); }

void rawPread(benchmark::State& state) {
  if (!registers()) return state.SkipWithError("SB820_CHIP_REGISTERS names no register window");
  int const fd = ::open(registers(), O_RDWR | O_CLOEXEC);
  unsigned char byte = 0;
  for (auto _ : state) benchmark::DoNotOptimize(::pread(fd, &byte, 1, 0x469));
  ::close(fd);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

Kiv::Ptr<Runner::FileBus> bus(Runner::ServiceLog const& log) {
  auto b = Kiv::make<Runner::FileBus>(Runner::FileBusAddress{registers(), 0}, "bench",
                                      std::chrono::milliseconds(250), log);
  if (b->open()) return nullptr;
  return b;
}

void fileBusRead(benchmark::State& state) {
  if (!registers()) return state.SkipWithError("SB820_CHIP_REGISTERS names no register window");
  Runner::ServiceLog const log("bench", false);
  auto const b = bus(log);
  U8 byte = 0;
  for (auto _ : state) benchmark::DoNotOptimize(b->byteRead(0x469, &byte));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void fanPoll(benchmark::State& state) {
  if (!registers()) return state.SkipWithError("SB820_CHIP_REGISTERS names no register window");
  Runner::ServiceLog const log("bench", false);
  auto const b = bus(log);
  U8 byte = 0;
  for (auto _ : state) {
    b->byteRead(0x46A, &byte);
    b->byteRead(0x469, &byte);
    b->byteWrite(0x403, 0x90);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 3);
}

}  // namespace

BENCHMARK(rawPread)->UseRealTime();
BENCHMARK(fileBusRead)->UseRealTime();
BENCHMARK(fanPoll)->UseRealTime();
BENCHMARK_MAIN();
