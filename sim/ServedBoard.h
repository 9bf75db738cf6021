// Sim::ServedBoard: one simulated board as the HTTP server shows and steers
// it (Http::BoardServer; the threading is described there). A rack has one
// per board against the one server, each under its cell.
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bridge/http/BoardServer.h"
#include "kiv/ActivityManager.h"
#include "scenario/Scenario.h"
#include "sim/Board.h"
#include "sim/Chip.h"
#include "sim/EventLog.h"
#include "sim/Simulation.h"
#include "sim/StatusWatch.h"

namespace Sim {

// The run's server, bound and serving (its address, and any warning, on
// standard error), with the loop's postIs as its way in; null when the
// options ask for none. Throws Http::ServerError when the address cannot be
// served.
std::unique_ptr<Http::BoardServer> startServer(RunOptions const& options, Kiv::ActivityManager& manager);

// Hands every line of the log to the server's stream while someone listens,
// as {"cell": cell, "line": <the line>}; cell null for the lines of a rack
// that belong to no one board.
void streamLines(EventLog& log, Http::BoardServer& server, std::optional<unsigned> cell, bool always);

// The "error" line of a steering request the server refused, naming who
// sent it; in a rack, the board it named.
void logRefusal(EventLog& log, Http::RefusedCommand const& refused, bool rack);

// On the activity thread it tells the server's health of every loop pass,
// builds the board's snapshot from its records,
// the chip and the status watch, and publishes it at the end of a loop pass
// (every pass on the wall clock; in virtual time, where passes follow each
// other as fast as the machine runs, at most every kPublishEvery of wall
// time, and always at the end); it hands every event-log line to the
// server's stream; and it runs the server's steering requests: a request is
// read with the scenario format's own checks (parseAction) and the board's
// (the fan or LED block must be there, as a timeline event's must), then
// applied like a timeline event, "action" line included (with who sent it).
// A refused request changes nothing.
class ServedBoard {
 public:
  static constexpr std::chrono::milliseconds kPublishEvery{100};

  // The board in the given cell, whose event log is log.
  ServedBoard(Http::BoardServer& server, unsigned cell, Scenario const& scenario, RunOptions const& options,
              EventLog& log, unsigned long const& callbackErrors);
  ~ServedBoard();
  ServedBoard(ServedBoard const&) = delete;
  ServedBoard& operator=(ServedBoard const&) = delete;

  // The agent's hardware access, counted for the metrics.
  Kiv::Ptr<Fru::HamImpl> counted(Kiv::Ptr<Fru::HamImpl> below);
  // Told of every steering request applied (after its "action" line), for a
  // host that keeps a log of its own (the runner's service log).
  void steeredHandlerIs(std::function<void(Http::Command const&)> handler) { steered_ = std::move(handler); }
  // The board is built: publish its first snapshot, then one per pass.
  void boardIs(Board& board, Chip& chip, StatusWatch const& watch);
  // The run is over: the last snapshot, and no more steering.
  void endIs();

 private:
  Http::BoardSnapshot snapshot() const;
  void publish();
  std::string handle(Http::Command const& command);

  Http::BoardServer& server_;
  unsigned const cell_;
  EventLog& log_;
  Scenario const& scenario_;
  RunOptions const& options_;
  unsigned long const& callbackErrors_;
  Http::AccessCounts accesses_;
  Board* board_ = nullptr;
  std::function<void(Http::Command const&)> steered_;
  Chip* chip_ = nullptr;
  StatusWatch const* watch_ = nullptr;
  Kiv::Ptr<Kiv::ActivityManager> manager_;
  std::optional<U64> passEnd_;
  bool running_ = true;
  std::chrono::steady_clock::time_point lastPublished_;
};

}  // namespace Sim
