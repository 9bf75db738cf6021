// Sim::ServedProcess: the process's own figures on the HTTP server's
// /metrics (Http::ProcessFigures): the state database link's, and the
// activity loop's when it runs on the wall clock. Both live on the activity
// thread, so they are taken there, at the end of a loop pass, as often as
// the served boards' snapshots (every pass on the wall clock, at most every
// ServedBoard::kPublishEvery of wall time in virtual time), and handed to
// the server as a copy.
#pragma once
#include <chrono>
#include <cstdint>

#include "bridge/http/BoardServer.h"
#include "bridge/redis/RedisLink.h"
#include "kiv/ActivityManager.h"

namespace Sim {

// The link's figures as the metrics show them.
Http::LinkFigures linkFigures(StateDb::RedisLink const& link);

class ServedProcess {
 public:
  // The figures of this loop, the one the server and the link run on; link
  // may be null (no state database).
  ServedProcess(Http::BoardServer& server, Kiv::ActivityManager& loop, Kiv::Ptr<StateDb::RedisLink> link);
  ~ServedProcess();
  ServedProcess(ServedProcess const&) = delete;
  ServedProcess& operator=(ServedProcess const&) = delete;

 private:
  void publish();

  Http::BoardServer& server_;
  Kiv::Ptr<StateDb::RedisLink> const link_;
  Kiv::Ptr<Kiv::ActivityManager> const manager_;
  U64 passEnd_ = 0;
  std::chrono::steady_clock::time_point lastPublished_;
};

}  // namespace Sim
