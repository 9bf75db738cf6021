// Http::serverMetricsText: the server's own metrics, in the text exposition
// format, served at /metrics after the boards' (they carry no cell: one set
// per process): the program's version, the HTTP connections and stream
// clients open, and the connections and requests refused, by reason (every
// reason always present, so that a rate of zero is a series too).
#pragma once
#include <cstddef>
#include <string>

#include "bridge/http/ServerCounters.h"

namespace Http {

struct ServerFigures {
  std::string version;
  std::uint64_t connectionsOpen = 0;
  std::size_t streamsOpen = 0;
  ServerCounters const* counters = nullptr;  // the refusals
};

std::string serverMetricsText(ServerFigures const& figures);

}  // namespace Http
