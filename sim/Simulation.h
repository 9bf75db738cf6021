// Sim::runSimulation: one run of sb820-sim, the host platform played for the
// agent plug-in on one board or a rack of them, with what the run reports
// (event log, terminal, summary, plot).
#pragma once
#include <optional>
#include <string>

#include "bridge/http/ServeCommandLine.h"
#include "scenario/Scenario.h"

namespace Sim {

struct RunOptions {
  std::optional<double> until;  // overrides the scenario's
  bool realtime = false;
  std::string log;            // "" none, "-" standard output
  std::string trace;          // trace levels, "" leaves KIVTRACE's
  std::string plot;           // "" none
  std::string csv;            // "" none: the poll-time table
  bool plotOptional = false;  // a default plot: a failure to draw it is only a warning
  bool quiet = false;
  std::string plugin;   // "" the one beside the executable
  unsigned boards = 1;  // copies of the scenario's board, in cells cell, cell + 1, ...
  std::string stateDb;  // "" the embedded store only; else the Redis server's address
  Http::ServeArguments
      serve;                  // the --serve options (bridge/http/ServeCommandLine.h); empty() without --serve
  std::string version = "0";  // the program's (sb820_build_info)
  // The name its messages open with.
  std::string program = "sb820-sim";

  std::string stateDbPasswordFile;  // "" none: with stateDb, the file that holds the Redis password
};

// It installs a fresh activity manager (virtual or real time), builds the
// chip and the board's records, arms the timeline, loads the plug-in, creates
// "Sb820::Agent" by type name, sets its cellId and entity manager, calls
// doInit at 0.0 and runs the activity loop to the end time (expiries at
// exactly that time still run). While it runs it writes the event log, and on
// the terminal a progress bar (virtual time, runs of more than a second of
// wall time) or a live table (real time); at the end a summary table and,
// when asked, the plot. Ctrl-C ends a run cleanly, with its summary.
//
// A rack (boards > 1) runs copies of the scenario's board in consecutive
// cells, each with its own chip, records and agent (BoardRun), on the one
// activity loop; its summary is the rack table, its plot and poll table the
// first board's. With --state-db every board is mirrored over one Redis link,
// with --serve one HTTP server serves every board, each under its cell.
//
// Runs the scenario; returns the exit status (0 completed, 1 could not start
// or failed, 128 + the signal's number when SIGINT, SIGTERM or SIGHUP ended
// it early). Messages go to standard error.
int runSimulation(Scenario const& scenario, RunOptions const& options);

}  // namespace Sim
