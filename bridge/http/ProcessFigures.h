// Http::ProcessFigures: what the process serving the boards shows of itself
// in /metrics, beside the boards (one set per process, no cell): its
// version, its links to the state database, its activity loop. The program
// that serves (the simulator, the runner) takes them on the activity
// thread, where the link and the loop live, and hands a copy to the server
// (BoardServer::processFiguresIs); the server adds its own connection
// figures when it renders.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
  std::string version;  // the program's (sb820_build_info); empty: not shown
  std::vector<LinkFigures> links;
  std::optional<Kiv::LoopFigures> loop;  // a real-time loop's
};

}  // namespace Http
