// What the process serving the boards shows of itself in /metrics, beside
// the boards (one set per process, no cell):
// - ProcessFigures: its links to the state database and its activity loop.
//   The program that serves (the simulator, the runner) takes them on the
//   activity thread, where the link and the loop live, and hands a copy to
//   the server (BoardServer::processFiguresIs);
// - ServerFigures: the program's version and the HTTP server's own
//   figures, which the server reads from its counters as it renders.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/http/ServerCounters.h"
#include "kiv/LoopFigures.h"

namespace Http {

// One link to the state database.
struct LinkFigures {
  std::string name;  // its "link" label, when the process has more than one
  bool connected = false;
  std::uint64_t reconnects = 0;  // attempts to connect again after a loss
  // Writes the server refused, by the refusal's kind (OOM, READONLY, ...):
  // a kind appears with its first refusal.
  std::vector<std::pair<std::string, std::uint64_t>> refusedWrites;
  std::uint64_t queuedBytes = 0;  // commands not yet written to the server
};

struct ProcessFigures {
  std::vector<LinkFigures> links;
  std::optional<Kiv::LoopFigures> loop;  // a real-time loop's
};

struct ServerFigures {
  std::string_view version;  // the program's (sb820_build_info)
  std::uint64_t connectionsOpen = 0;
  std::size_t streamsOpen = 0;
  ServerCounters const* counters =
      nullptr;  // the refusals, every reason shown (a rate of zero is a series too)
};

}  // namespace Http
