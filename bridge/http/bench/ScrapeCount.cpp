// metrics_scrape_count BOARDS SCRAPES: renders /metrics for BOARDS demo
// boards SCRAPES times, with the process's families as a served simulator
// has them (the server's, one state database link, a real-time loop), the
// values moving between scrapes as a running board's do, and prints
// "bytes=<the last scrape's size>". Run under
// callgrind with collection in Http::Bench::scrape only
// (scripts/callgrind-targets.sh); two runs differenced give one scrape's
// instructions without the first scrape's set-up.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bridge/http/MetricsText.h"
#include "bridge/http/bench/DemoBoard.h"

namespace Http::Bench {

// Out of line, so that callgrind can collect inside it alone.
[[gnu::noinline]] std::size_t scrape(MetricsRenderer& renderer, std::span<BoardSnapshot const* const> boards,
                                     ProcessFigures const& process, ServerFigures const& server) {
  return renderer.render(boards, process, &server).size();
}

}  // namespace Http::Bench

namespace {

bool parse(char const* text, unsigned& value) {
  auto const end = text + std::strlen(text);
  auto const [at, error] = std::from_chars(text, end, value);
  return error == std::errc() && at == end && value > 0;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned boards = 0;
  unsigned scrapes = 0;
  if (argc != 3 || !parse(argv[1], boards) || !parse(argv[2], scrapes)) {
    std::fprintf(stderr, "usage: metrics_scrape_count BOARDS SCRAPES (both at least 1)\n");
    return 2;
  }
  std::vector<Http::BoardSnapshot> served;
  std::vector<Http::BoardSnapshot const*> pointers;
  served.reserve(boards);
  for (unsigned i = 0; i < boards; ++i) pointers.push_back(&served.emplace_back(Http::Bench::demoBoard(i)));
  Http::ServerCounters counters;
  Http::ServerFigures const server{"1.0.0", 2, 1, &counters};
  Http::ProcessFigures process;
  process.links.push_back({"", true, 1, {}, 0});
  Kiv::LoopFigures& loop = process.loop.emplace();
  Http::MetricsRenderer renderer;
  std::size_t bytes = 0;
  for (unsigned n = 0; n < scrapes; ++n) {
    for (auto& b : served) Http::Bench::advance(b, n);
    auto const now = Kiv::LoopFigures::WallClock::now();
    loop.passIs(now - std::chrono::microseconds(40 + n % 100), now);
    process.links.front().queuedBytes = std::uint64_t{n % 3} * 1200;
    bytes = Http::Bench::scrape(renderer, pointers, process, server);
  }
  std::printf("bytes=%zu\n", bytes);
  return 0;
}
