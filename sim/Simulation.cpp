#include "sim/Simulation.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "agentbase/AgentRunner.h"
#include "bridge/redis/RedisLink.h"
#include "kiv/ActivityManager.h"
#include "kiv/ScopeExit.h"
#include "kiv/Trace.h"
#include "scenario/RegisterMap.h"
#include "sim/Board.h"
#include "sim/BoardLoops.h"
#include "sim/BoardRun.h"
#include "sim/CommandLine.h"
#include "sim/Console.h"
#include "sim/EventLog.h"
#include "sim/EventMark.h"
#include "sim/Interruption.h"
#include "sim/LogTraceSink.h"
#include "sim/PlotRecorder.h"
#include "sim/PollTable.h"
#include "sim/RackSummary.h"
#include "sim/ServedBoard.h"
#include "sim/ServedProcess.h"
#include "sim/StandardStreams.h"
#include "sim/StartReport.h"
#include "sim/StatusWatch.h"
#include "sim/Summary.h"
#include "sim/UnmodelledWarnings.h"

namespace Sim {

namespace {

constexpr char const* kAgentType = "Sb820::Agent";
constexpr char const* kPlugin = "libSb820Agent.so";

// Sampling step of the plot and of the terminal's refresh, in simulated seconds.
double sliceFor(double until, bool realtime) {
  if (realtime) return 0.25;
  return std::max(0.25, until / 2000.0);
}

// One run, from the opened log to the torn-down agents.
class Run {
 public:
  Run(Scenario const& scenario, RunOptions const& options)
      : scenario_(scenario),
        options_(options),
        until_(options.until.value_or(scenario.until)),
        screen_(options.log == "-" ? std::cerr : std::cout),
        console_(screen_, !options.quiet && isatty(options.log == "-" ? STDERR_FILENO : STDOUT_FILENO) != 0),
        plotting_(!options.plot.empty()) {}

  int execute();

 private:
  bool openLog();
  // Whether the plot's file can be written; a default plot that cannot is dropped with a warning.
  bool checkPlot();
  // The boards' logs, one per cell, each carrying its cell in a rack.
  std::vector<EventLog> boardLogs() const;
  // The server and the Redis link the boards attach to, as the options ask;
  // false (said on standard error) when either cannot be had.
  bool startServices(Kiv::ActivityManager& manager);
  // What the server says of the run: the mounts and the state database
  // (/readyz; the loop's passes, /healthz, come from the served boards),
  // and the steering requests it refused (error lines of the event log).
  void serveHealth();
  // The boards, cells scenario.cell on; the plot and the poll table follow the first.
  bool buildBoards(std::vector<EventLog> logs);
  // The status watches watch as much as their readers need: every setter
  // call for the log, the table, the plot and the server; the counts alone
  // for the summary; nothing for a quiet run.
  void watchAsRead();
  // Runs the loop to the end time in slices, sampling the plot and drawing
  // the terminal between them; returns the wall time taken.
  double loop();
  // The boards' last writes, the summary, the plot and the table; the exit
  // status, 1 when any of them, the log or the summary did not reach its file.
  int conclude(double wall);
  std::string table() const;
  void report(double wall);
  int plot();
  bool rack() const { return options_.boards > 1; }
  // Whether something follows the boards as they run (the log, the table,
  // the plot, the server, the Redis mirror, the wall clock), rather than
  // only their end.
  bool followed() const {
    return !options_.log.empty() || !options_.csv.empty() || plotting_ || options_.realtime ||
           !options_.serve.empty() || !options_.stateDb.empty();
  }
  // Runs fn(board) for every board, on the board's loop.
  template <class F>
  void eachBoard(F const& fn) {
    for (unsigned i = 0; i < boards_.size(); ++i) {
      loops_->install(i);
      fn(boards_[i]);
    }
    loops_->install(0);
  }
  std::string title() const {
    std::string const cells = rack() ? "cells " + std::to_string(scenario_.cell) + " to " +
                                           std::to_string(scenario_.cell + options_.boards - 1)
                                     : "cell " + std::to_string(scenario_.cell);
    return scenario_.source + ", " + cells +
           (scenario_.chip == ChipKind::model ? ", model chip" : ", register chip");
  }

  Scenario const& scenario_;
  RunOptions const& options_;
  double const until_;
  std::ostream& screen_;  // what the user reads goes where the log does not
  Console console_;
  bool plotting_;
  std::shared_ptr<LogSink> sink_;  // none: no log and no server
  EventLog log_;                   // the process's lines (traces, errors, warnings): no cell
  PlotRecorder recorder_;
  std::unique_ptr<Http::BoardServer> server_;
  Kiv::Ptr<StateDb::RedisLink> stateDb_;
  std::unique_ptr<ServedProcess> served_;  // the process's figures on the server
  std::unique_ptr<BoardLoops> loops_;
  std::vector<std::unique_ptr<BoardRun>> boards_;
  std::unique_ptr<PollTable> pollTable_;
  unsigned long callbackErrors_ = 0;
  int interruptedBy_ = 0;  // the signal that ended the loop early, or 0
};

bool Run::openLog() {
  if (options_.log == "-") {
    sink_ = std::make_shared<LogSink>(&std::cout);
  } else if (!options_.log.empty()) {
    auto file = std::make_shared<std::ofstream>(options_.log, std::ios::binary | std::ios::trunc);
    if (!*file) {
      std::cerr << "sb820-sim: cannot write the event log to " << options_.log << ": " << std::strerror(errno)
                << '\n';
      return false;
    }
    sink_ = std::make_shared<LogSink>(file.get(), file);
  } else if (!options_.serve.empty()) {
    sink_ = std::make_shared<LogSink>(nullptr);  // lines for the stream only
  }
  if (sink_) log_ = EventLog(sink_, std::nullopt);
  return true;
}

bool Run::checkPlot() {
  if (!plotting_) return true;
  auto const reason = unwritableReason(options_.plot);
  if (!reason) return true;
  std::cerr << "sb820-sim: " << (options_.plotOptional ? "warning: " : "") << "cannot write the plot to "
            << options_.plot << ": " << *reason << (options_.plotOptional ? "; running without it" : "")
            << '\n';
  plotting_ = false;
  return options_.plotOptional;
}

std::vector<EventLog> Run::boardLogs() const {
  std::vector<EventLog> logs;
  logs.reserve(options_.boards);
  for (unsigned i = 0; i < options_.boards; ++i) {
    std::optional<unsigned> const cell = rack() ? std::optional<unsigned>(scenario_.cell + i) : std::nullopt;
    logs.push_back(sink_ ? EventLog(sink_, cell) : EventLog());
  }
  return logs;
}

bool Run::startServices(Kiv::ActivityManager& manager) {
  try {
    server_ = startServer(options_, manager);
  } catch (Http::ServerError const& e) {
    std::cerr << "sb820-sim: " << e.what() << '\n';
    return false;
  }
  // A single board's stream has every line under its cell; a rack's lines
  // of no one board (traces, the loop's errors) have none.
  if (server_) {
    streamLines(log_, *server_, rack() ? std::nullopt : std::optional<unsigned>(scenario_.cell),
                options_.realtime);
    serveHealth();
  }
  if (!options_.stateDb.empty()) {
    try {
      stateDb_ = StateDb::RedisLink::connect(
          StateDb::stateDbAddress(options_.stateDb, options_.stateDbPasswordFile));
    } catch (std::exception const& e) {
      std::cerr << "sb820-sim: " << e.what() << '\n';
      return false;
    }
    if (server_) server_->health().conditionIs("state database", true);
    // A loss is a failure the run goes on through; the restoration a warning that it did.
    stateDb_->linkHandlerIs([this](StateDb::LinkNews news, std::string const& m) {
      if (server_)
        server_->health().conditionIs("state database", stateDb_->figures().connected, "disconnected");
      if (news == StateDb::LinkNews::trouble) {
        log_.error(m);
      } else {
        EventLog::Line line = log_.line("warning");
        line["where"] = "--state-db";
        line["msg"] = m;
      }
      std::cerr << "sb820-sim: " << m << '\n';
    });
  }
  if (server_) served_ = std::make_unique<ServedProcess>(*server_, manager, stateDb_);
  return true;
}

void Run::serveHealth() {
  server_->health().conditionIs("mounts", false, "incomplete");
  server_->refusalHandlerIs(
      [this](Http::RefusedCommand const& refused) { logRefusal(log_, refused, rack()); });
}

bool Run::buildBoards(std::vector<EventLog> logs) {
  BoardRun::Services services;
  services.server = server_.get();
  services.stateDb = stateDb_;
  services.options = &options_;
  services.callbackErrors = &callbackErrors_;
  boards_.reserve(options_.boards);
  try {
    for (unsigned i = 0; i < options_.boards; ++i) {
      BoardRun::EventObserver observer;
      if (plotting_ && i == 0) {
        observer = [this](Event const& e, Board const& board) { markEvent(recorder_, e, board); };
      }
      loops_->install(i);
      boards_.push_back(
          std::make_unique<BoardRun>(scenario_, i, std::move(logs[i]), services, std::move(observer)));
    }
  } catch (std::exception const& e) {
    loops_->install(0);
    std::cerr << "sb820-sim: " << e.what() << '\n';
    return false;
  }
  loops_->install(0);
  BoardRun& first = *boards_.front();
  watchAsRead();
  if (!options_.csv.empty()) {
    try {
      pollTable_ =
          std::make_unique<PollTable>(options_.csv, scenario_, first.board(), first.chip(), first.watch());
    } catch (std::exception const& e) {
      std::cerr << "sb820-sim: " << e.what() << '\n';
      return false;
    }
    first.watch().statusObserverIs([this] { pollTable_->statusPublished(); });
  }
  if (!plotting_) return true;
  first.ledObserverIs([this](std::string const& name, bool red, bool green) {
    recorder_.ledIs(Kiv::now(), name, red, green);
  });
  first.watch().sensorHealthObserverIs([this](unsigned input, unsigned health) {
    if (health == Environment::Temperature::TempSensorStatus::hwStatusImplausible) {
      recorder_.rejectionIs(Kiv::now(), input);
    }
  });
  return true;
}

void Run::watchAsRead() {
  if (followed()) return;
  for (auto& b : boards_) {
    if (options_.quiet) {
      b->watch().unwatchedIs();
    } else {
      b->watch().summaryOnlyIs();
    }
  }
}

int Run::execute() {
  Interruption const interruption;
  if (!checkPlot() || !openLog()) return 1;
  std::vector<EventLog> logs = boardLogs();
  {
    std::vector<EventLog*> pointers;
    pointers.reserve(logs.size());
    for (EventLog& l : logs) pointers.push_back(&l);
    reportStart(pointers, log_, scenario_, until_, options_.until.has_value());
  }
  warnUnmodelled(scenario_);
  AgentBase::AgentRunner runner;
  try {
    runner.loadPlugin(options_.plugin.empty() ? AgentBase::AgentRunner::defaultPlugin(kPlugin)
                                              : options_.plugin);
  } catch (std::exception const& e) {
    std::cerr << "sb820-sim: " << e.what() << '\n';
    return 1;
  }

  loops_ = std::make_unique<BoardLoops>(options_.realtime ? Kiv::ActivityManager::TimeMode::realTime
                                                          : Kiv::ActivityManager::TimeMode::virtualTime,
                                        options_.boards, rack() && !followed());
  Kiv::ActivityManager& manager = *loops_->loops().front();
  loops_->install(0);
  if (!options_.trace.empty()) Kiv::traceLevelsIs(options_.trace);
  if (log_.enabled()) Kiv::traceSinkIs(Kiv::make<LogTraceSink>(log_));
  for (auto const& loop : loops_->loops()) {
    loop->callbackErrorHandlerIs([this](std::string const& message) {
      ++callbackErrors_;
      log_.error(message);
    });
  }
  // Whatever happens below, the process's framework state is ours no more,
  // and the boards go before it (each on its own loop), then the server and
  // the link they use.
  Kiv::ScopeExit const restore([this] {
    pollTable_.reset();
    eachBoard([](std::unique_ptr<BoardRun>& b) { b.reset(); });
    boards_.clear();
    served_.reset();
    server_.reset();
    stateDb_ = nullptr;
    Kiv::traceSinkIs(nullptr);
    for (auto const& loop : loops_->loops()) loop->callbackErrorHandlerIs(nullptr);
    Kiv::activityManagerIs(nullptr);
  });
  // On the wall clock the log file is flushed at every pass, so that it can be followed as it grows.
  if (options_.realtime) manager.passEndIs([this] { log_.flush(); });
  if (!startServices(manager)) return 1;

  recorder_.modeIs(0.0, scenario_.opMode);
  if (!buildBoards(std::move(logs))) return 1;
  try {
    eachBoard([&](std::unique_ptr<BoardRun>& b) { b->start(runner, kAgentType); });
  } catch (std::exception const& e) {
    loops_->install(0);
    std::cerr << "sb820-sim: the agent did not start: " << e.what() << '\n';
    return 1;
  }
  // The mount groups the agents submitted at start are delivered by tasks
  // queued before this one.
  if (server_) manager.taskIs([this] { server_->health().conditionIs("mounts", true); });
  return conclude(loop());
}

int Run::conclude(double wall) {
  eachBoard([](std::unique_ptr<BoardRun>& b) { b->finish(); });
  report(wall);
  int status = plot();
  if (pollTable_ && !pollTable_->finish()) {
    std::cerr << "sb820-sim: cannot write the table to " << options_.csv << '\n';
    status = 1;
  }
  log_.flush();
  if (log_.failed()) {
    std::ostringstream stopped;
    if (Kiv::now() < until_)
      stopped << "; the run stopped at " << std::fixed << std::setprecision(1) << Kiv::now() << " s";
    std::cerr << "sb820-sim: cannot write the event log to "
              << (options_.log == "-" ? std::string("standard output") : options_.log) << ": "
              << log_.failure() << stopped.str() << '\n';
    return 1;
  }
  if (&screen_ == &std::cout && !flushed(std::cout)) {
    std::cerr << "sb820-sim: cannot write to standard output: the summary is lost\n";
    return 1;
  }
  if (status == 0 && interruptedBy_ != 0) return Interruption::exitStatus(interruptedBy_);
  return status;
}

std::string Run::table() const {
  if (!rack()) {
    BoardRun const& b = *boards_.front();
    return statusTable(b.board(), b.chip(), b.watch());
  }
  std::vector<BoardRun const*> boards;
  boards.reserve(boards_.size());
  for (auto const& b : boards_) boards.push_back(b.get());
  return rackTable(boards);
}

double Run::loop() {
  Kiv::ActivityManager* const manager = Kiv::activityManager();
  // A log that can no longer be written (its reader left) ends the run too:
  // nothing more would reach it, and on the wall clock the run might never end.
  auto const interrupted = [this] { return Interruption::signal() != 0 || log_.failed(); };
  auto const start = std::chrono::steady_clock::now();
  auto wall = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };

  // Slices end on multiples of the slice length; expiries at a slice's end
  // run in that slice, and the last slice ends exactly at the end time.
  double const slice = sliceFor(until_, options_.realtime);
  double lastDraw = -1.0;
  if (loops_->inTurns()) {
    // The groups take turns of simulated time. A signal stops no loop: the
    // run ends after the turn, with every board at the same time.
    double const turn = BoardLoops::turn(slice, until_);
    loops_->runUntil(0.0);
    for (std::uint64_t k = 1; !interrupted() && Kiv::now() < until_; ++k) {
      loops_->runUntil(std::min(until_, static_cast<double>(k) * turn));
      double const w = wall();
      if (w > 1.0 && w - lastDraw >= 0.1) {
        console_.progress(Kiv::now(), until_, w);
        lastDraw = w;
      }
    }
  } else {
    Interruption::loopIs(manager);
    BoardRun const& first = *boards_.front();
    manager->runUntil(0.0);
    if (plotting_) recorder_.sample(Kiv::now(), first.board(), first.chip());
    for (std::uint64_t k = 1; !interrupted() && Kiv::now() < until_; ++k) {
      manager->runUntil(std::min(until_, static_cast<double>(k) * slice));
      if (plotting_) recorder_.sample(Kiv::now(), first.board(), first.chip());
      double const w = wall();
      if (options_.realtime) {
        if (w - lastDraw >= 0.5) {
          std::ostringstream live;
          live << "sb820-sim: " << std::fixed << std::setprecision(1) << Kiv::now() << " s";
          if (std::isfinite(until_)) live << " of " << until_ << " s";  // fixed, one decimal, as now
          live << " on the wall clock (Ctrl-C ends the run)\n" << table();
          console_.live(live.str());
          lastDraw = w;
        }
      } else if (w > 1.0 && w - lastDraw >= 0.1) {
        console_.progress(Kiv::now(), until_, w);
        lastDraw = w;
      }
    }
    Interruption::loopIs(nullptr);
  }
  // A signal after the last slice ends nothing early: the run is complete.
  if (Kiv::now() < until_) interruptedBy_ = Interruption::signal();
  console_.clear();
  return wall();
}

void Run::report(double wall) {
  if (options_.quiet) return;
  std::ostringstream head;
  head << "sb820-sim: " << title() << ": " << std::fixed << std::setprecision(1) << Kiv::now() << " s ";
  if (options_.realtime) {
    head << "on the wall clock";
  } else {
    head << "simulated in " << std::setprecision(3) << wall << " s of wall time";
  }
  head << (interruptedBy_ != 0 ? " (interrupted)" : "") << "\n\n";
  std::size_t applied = 0;
  for (auto const& b : boards_) applied += b->applied();
  screen_ << head.str() << table() << '\n'
          << "  events applied: " << applied << " of " << scenario_.events.size() * boards_.size()
          << "; agent callback errors: " << callbackErrors_;
  if (hasBusFaults(scenario_)) {
    std::uint64_t injected = 0;
    for (auto const& b : boards_) injected += b->busFaults().injected();
    screen_ << "; bus faults injected: " << injected;
  }
  screen_ << '\n';
}

int Run::plot() {
  if (!plotting_) return 0;
  try {
    recorder_.write(options_.plot, "sb820-sim: " + title(), Kiv::now());
    if (!options_.quiet) screen_ << "  plot: " << options_.plot << '\n';
  } catch (std::exception const& e) {
    std::cerr << "sb820-sim: " << e.what() << '\n';
    return options_.plotOptional ? 0 : 1;
  }
  return 0;
}

}  // namespace

int runSimulation(Scenario const& scenario, RunOptions const& options) {
  return Run(scenario, options).execute();
}

}  // namespace Sim
