// What serving costs the activity thread: publishing a board's snapshot (with
// and without stream clients) and an event-log line to the stream, and what
// a scrape costs a server thread (the exposition text of one board).
#include <benchmark/benchmark.h>

#include "bridge/http/BoardServer.h"
#include "bridge/http/MetricsText.h"
#include "bridge/http/SnapshotJson.h"
#include "bridge/http/bench/DemoBoard.h"

namespace {

using Http::Bench::demoBoard;

// A scrape of n boards by a renderer that has served them before: each
// board's label text kept, the values written afresh.
void BM_MetricsText(benchmark::State& state) {
  std::vector<Http::BoardSnapshot> boards;
  std::vector<Http::BoardSnapshot const*> served;
  boards.reserve(static_cast<std::size_t>(state.range(0)));
  served.reserve(boards.capacity());
  for (int i = 0; i < state.range(0); ++i)
    served.push_back(&boards.emplace_back(demoBoard(static_cast<unsigned>(i))));
  Http::MetricsRenderer renderer;
  std::size_t bytes = 0;
  for (auto _ : state) bytes = renderer.render(served).size();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_MetricsText)->Arg(1)->Arg(8)->Arg(100);

void BM_SnapshotJson(benchmark::State& state) {
  Http::BoardSnapshot const board = demoBoard();
  for (auto _ : state) benchmark::DoNotOptimize(Http::snapshotJson(board).dump());
}
BENCHMARK(BM_SnapshotJson);

// The pass-end publish with no stream client: a copy under a lock.
void BM_SnapshotIsWithoutStream(benchmark::State& state) {
  Http::BoardServer server(Http::ServerOptions{}, [](std::function<void()> const&) {});
  Http::BoardSnapshot const board = demoBoard();
  for (auto _ : state) server.snapshotIs(board);
}
BENCHMARK(BM_SnapshotIsWithoutStream);

// One event-log line to n stream clients that keep up (drained every 64 lines).
void BM_StreamLine(benchmark::State& state) {
  Http::StreamHub hub(64, 1 << 24);
  std::vector<std::shared_ptr<Http::StreamHub::Subscription>> clients;
  clients.reserve(state.range(0));
  for (int i = 0; i < state.range(0); ++i) clients.push_back(hub.subscribe(""));
  std::string const line = R"({"t":61.002927844,"ev":"write","offset":1281,"value":64})";
  std::size_t n = 0;
  for (auto _ : state) {
    hub.publish("log", line);
    if (++n % 64 == 0) {
      for (auto const& c : clients) benchmark::DoNotOptimize(c->next(std::chrono::milliseconds(0)));
    }
  }
}
BENCHMARK(BM_StreamLine)->Arg(0)->Arg(1)->Arg(8);

}  // namespace

BENCHMARK_MAIN();
