// Runner::runService: sb820-agent-runner's run, the host platform a real
// board runs: the plug-in's agent on the wall clock, its records built from
// the board file, its chip reached through the bus, watched and steered
// through the same bridges as a simulated board (--serve, --state-db), under
// a service manager's eye (ServiceManager.h), until SIGTERM or SIGINT stops
// it (or --until's end comes). SIGHUP re-reads the board file and applies
// what changed (BoardChanges.h) without a restart; a board file that no
// longer reads keeps the board as it runs.
#pragma once
#include <chrono>
#include <optional>
#include <string>

#include "runner/BoardFile.h"
#include "runner/BusAddress.h"
#include "runner/ServiceLog.h"
#include "sim/Simulation.h"

namespace Runner {

struct RunnerOptions {
  std::string boardPath;
  std::string busText;  // as given, for messages
  BusAddress bus;
  std::optional<unsigned> cell;  // overrides the board file's
  std::chrono::milliseconds accessTimeout{};
  // What the runner shares with the simulator: the plug-in, the trace
  // levels, the end (none: until stopped), --state-db, --serve and its
  // options. Always on the wall clock.
  Sim::RunOptions service;
};

// Runs the board until stopped; returns the exit status: 0 after a stop (a
// signal, or --until's end), 1 when the run could not start. Messages go
// to the log.
int runService(RunnerOptions const& options, BoardFile board, ServiceLog const& log);

// The board file's chip keys as this bus uses them.
ChipKeys chipKeysFor(BusAddress const& bus);

}  // namespace Runner
