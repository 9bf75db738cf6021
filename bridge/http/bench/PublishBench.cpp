// What serving costs the activity thread: publishing a board's snapshot (with
// and without stream clients) and an event-log line to the stream, and what
// a scrape costs a server thread (the exposition text of one board).
#include <benchmark/benchmark.h>

#include "bridge/http/BoardServer.h"
#include "bridge/http/MetricsText.h"
#include "bridge/http/SnapshotJson.h"

namespace {

// The demo board: four fans, three sensors, two LED blocks.
Http::BoardSnapshot demoBoard() {
  Http::BoardSnapshot b;
  b.source = "built-in demo board";
  b.chip = "model";
  b.time = 61.25;
  for (unsigned id = 1; id <= 4; ++id) {
    Http::FanSnapshot f;
    f.id = id;
    f.group = id;
    f.label = "fan " + std::to_string(id);
    f.request = 50;
    f.pwm = 145;
    f.rpm = 5012.5;
    f.speed = 50.25;
    f.health = 1;
    f.polls = 30;
    b.fans.push_back(f);
  }
  for (unsigned input = 0; input < 3; ++input) {
    Http::SensorSnapshot s;
    s.input = input;
    s.label = "sensor " + std::to_string(input);
    s.board = 40.125;
    s.temperature = 39.75;
    s.maximum = 44.5;
    s.maximumTime = 12.0;
    s.health = 1;
    s.readings = 61;
    b.sensors.push_back(s);
  }
  for (char const* name : {"status", "fault"}) {
    Http::LedSnapshot l;
    l.name = name;
    l.hasRed = true;
    b.leds.push_back(l);
  }
  return b;
}

void BM_MetricsText(benchmark::State& state) {
  std::vector<Http::BoardSnapshot> const boards(static_cast<std::size_t>(state.range(0)), demoBoard());
  for (auto _ : state) benchmark::DoNotOptimize(Http::metricsText(boards));
}
BENCHMARK(BM_MetricsText)->Arg(1)->Arg(8);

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
