/*
 * Runs one board from start to stop on a single activity loop. The start goes in a fixed order,
 * since each step uses what the one before it made: signals, plug-in, chip, server, records, state
 * database, and last the agent, which works on the shared entity manager. After that, work happens
 * in callbacks from the loop: signals stop it or reload the board file, a ticker refreshes the
 * status, and the bridges log what was changed from outside. A failed step returns 1, and one
 * scope guard takes down whatever had been built by then.
 */
#include "runner/Service.h"

#include <signal.h>  // NOLINT(modernize-deprecated-headers): the POSIX signal numbers

#include <cmath>
#include <iostream>
#include <memory>
#include <sstream>

#include "agentbase/AgentRunner.h"
#include "bridge/redis/OpenBoard.h"
#include "bridge/redis/PrintableText.h"
#include "kiv/ActivityManager.h"
#include "kiv/ScopeExit.h"
#include "kiv/Trace.h"
#include "runner/BoardChanges.h"
#include "runner/BusChip.h"
#include "runner/FileBus.h"
#include "runner/I2cBus.h"
#include "runner/RunnerTuning.h"
#include "runner/ServiceManager.h"
#include "runner/SimBus.h"
#include "sim/Board.h"
#include "sim/EventLog.h"
#include "sim/ServedBoard.h"
#include "sim/ServedProcess.h"
#include "sim/SignalReactor.h"
#include "sim/StatusWatch.h"

namespace Runner {

namespace {

constexpr char const* kAgentType = "Sb820::Agent";
constexpr char const* kPlugin = "libSb820Agent.so";

// A clock reactor that calls its function every period, from the loop.
class Ticker : public Kiv::Clock::NotifieeConst {
 public:
  Ticker(double period, std::function<void()> tick) : period_(period), tick_(std::move(tick)) {}
  void onTime() override {
    // Armed before the call, so that a tick that throws still leaves the next one set.
    armIn(period_);
    tick_();
  }

 private:
  double period_;
  std::function<void()> tick_;
};

// Ids 1, 2 and 5 give "1, 2, 5"; no ids give an empty text, which statusText replaces with "none".
std::string list(std::vector<unsigned> const& ids) {
  std::string text;
  for (unsigned id : ids) text += (text.empty() ? "" : ", ") + std::to_string(id);
  return text;
}

// Holds the state of one run. The options and the log are kept by reference and must outlive it.
// It can't be copied, because the handlers it installs capture this.
class Service {
 public:
  Service(RunnerOptions const& options, BoardFile board, ServiceLog const& log)
      : options_(options), board_(std::move(board.board)), warnings_(std::move(board.warnings)), log_(log) {}
  Service(Service const&) = delete;
  Service& operator=(Service const&) = delete;

  int run();

 private:
  // The board file's board as this run serves it: the cell the command
  // line names, and on a real bus no model chip behind the records.
  void adopt(Sim::Scenario& board) const;
  bool openBus();
  bool startServer();
  void buildBoard();
  bool mirror();
  void onSignal(int signal);
  void reload();
  void statusTick();
  std::string statusText() const;
  void callbackError(std::string const& message);

  RunnerOptions const& options_;
  Sim::Scenario board_;  // the board as it runs; the served board refers to it
  std::vector<std::string> warnings_;
  ServiceLog const& log_;
  ServiceManager manager_;
  Kiv::Ptr<Kiv::ActivityManager> loop_;
  Kiv::Ptr<Sim::SignalReactor> signals_;
  AgentBase::AgentRunner runner_;
  Kiv::Ptr<Sim::Chip> chip_;
  Kiv::Ptr<Fru::HamImpl> bus_;         // a real bus (null on sim)
  // Taken from the bus that bus_ keeps alive. It stays null on sim, which is how statusText knows
  // there are no bus figures to give.
  BusReport const* report_ = nullptr;  // its account
  std::unique_ptr<Http::BoardServer> server_;
  Sim::EventLog events_;  // the served stream's lines; none without a server
  std::unique_ptr<Sim::ServedBoard> served_;
  Kiv::Ptr<Velko::EntityManager> entities_;
  std::unique_ptr<Sim::StatusWatch> watch_;
  std::unique_ptr<Sim::Board> records_;
  std::unique_ptr<StateDb::RedisBoard> stateDb_;
  std::unique_ptr<Sim::ServedProcess> process_;  // the process's figures on the server
  Kiv::Ptr<AgentBase::CAgent> agent_;
  Kiv::Ptr<Ticker> status_;
  // Counts every failure, including the repeats that the log holds back.
  unsigned long callbackErrors_ = 0;
  // Only the latest logged message is remembered, with its time, to hold back repeats of it.
  std::string lastErrorLogged_;
  std::chrono::steady_clock::time_point lastErrorAt_;
  // Set by a stop signal; it ends the loop in run() and keeps a second signal from being logged
  // again.
  bool stopping_ = false;
};

// Applied to the board at the start and to each board read again on SIGHUP, so that reload
// compares two boards with the same overrides. With a cell of 2 in the options and 1 in the file,
// both have cell 2.
void Service::adopt(Sim::Scenario& board) const {
  if (options_.cell) board.cell = *options_.cell;
  if (!std::holds_alternative<SimBusAddress>(options_.bus)) board.chip = Sim::ChipKind::registers;
}

// Makes chip_ for the kind of bus the options hold. An unreachable device is reported by the
// return value, while a ScenarioError passes through to run(), which catches it.
bool Service::openBus() {
  std::optional<std::string> failure;
  std::visit(
      [&](auto const& a) {
        using A = std::decay_t<decltype(a)>;
        // The branch has to be chosen at compile time: the scenario member is read on a sim
        // address, and the real buses are constructed from their own address types.
        if constexpr (std::is_same_v<A, SimBusAddress>) {
          chip_ = newSimChip(board_, a.scenario);
        } else {
          using Bus = std::conditional_t<std::is_same_v<A, FileBusAddress>, FileBus, I2cBus>;
          auto bus = Kiv::make<Bus>(a, options_.busText, options_.accessTimeout, log_);
          // The reason is only noted here; the bus is still stored, and the check after the visit
          // turns the reason into an error.
          failure = bus->open();
          report_ = &bus->report();
          bus_ = bus;
          chip_ = Kiv::make<BusChip>(bus_);
        }
      },
      options_.bus);
  if (failure) {
    log_.error("cannot reach the chip on bus " + options_.busText + ": " + *failure);
    return false;
  }
  if (!bus_) {
    log_.warning("bus " + options_.busText +
                 ": the simulator's model chip, in this process; no hardware is driven");
  }
  return true;
}

// Without a serve address there is nothing to start, and that counts as success. server_ then
// stays null, and the later steps test it before they use it.
bool Service::startServer() {
  if (options_.service.serve.empty()) return true;
  try {
    server_ = Sim::startServer(options_.service, *loop_);
  } catch (Http::ServerError const& e) {
    log_.error(e.what());
    return false;
  }
  // The stream's lines: no file, only the server's live stream.
  events_ = Sim::EventLog(std::make_shared<Sim::LogSink>(nullptr), std::nullopt);
  // Keeps the service unready until the task queued in run() sets the condition to true, after the
  // agent has started.
  server_->health().conditionIs("mounts", false, "incomplete");  // /readyz
  // Who steered, and who was refused, goes to the service's log as well as
  // the stream: a board's journal tells what changed it from outside.
  server_->refusalHandlerIs([this](Http::RefusedCommand const& refused) {
    Sim::logRefusal(events_, refused, false);
    std::string text = "refused " + refused.from.via + " request from " + refused.from.client + ": " +
                       StateDb::printableText(refused.message);
    // If 3 refusals went unwritten, the line ends in "(and 3 more not logged)", so the log doesn't
    // understate how many there were.
    if (refused.unwritten > 0) text += " (and " + std::to_string(refused.unwritten) + " more not logged)";
    log_.warning(text);
  });
  return true;
}

// Needs chip_ from openBus and events_ from startServer. The served board is made in two steps: it
// must exist before the records, to supply the counted chip they are built on, and it can be given
// the records only once they are built.
void Service::buildBoard() {
  if (server_) {
    served_ = std::make_unique<Sim::ServedBoard>(*server_, board_.cell, board_, options_.service, events_,
                                                 callbackErrors_);
  }
  // With a server the records get the chip wrapped by counted(); without one they get the chip
  // itself.
  Kiv::Ptr<Fru::HamImpl> ham = chip_;
  if (served_) ham = served_->counted(ham);
  entities_ = Kiv::make<Velko::EntityManager>();
  watch_ = std::make_unique<Sim::StatusWatch>(events_);
  records_ = std::make_unique<Sim::Board>(board_, board_.cell, entities_, ham, chip_, events_, *watch_);
  if (served_) {
    served_->steeredHandlerIs([this](Http::Command const& c) {
      log_.info("applied " + c.from.via + " request from " + c.from.client + ": " + c.action + " " +
                StateDb::printableText(c.body));
    });
    served_->boardIs(*records_, *chip_, *watch_);
  }
}

// Comes after buildBoard because it hands over entities_, which is made there. No state database
// address means no mirror and still a success.
bool Service::mirror() {
  if (options_.service.stateDb.empty()) return true;
  try {
    stateDb_ = StateDb::openRedisBoard(
        StateDb::stateDbAddress(options_.service.stateDb, options_.service.stateDbPasswordFile), entities_,
        board_.cell, [this](std::string const& m) { log_.warning(m); }, {},
        [this](StateDb::LinkNews news, std::string const& m) {
          if (news == StateDb::LinkNews::notice) {
            log_.info(m);
          } else {
            log_.warning(m);
          }
        });
  } catch (std::exception const& e) {
    log_.error(e.what());
    return false;
  }
  stateDb_->appliedHandlerIs(
      [this](std::string const& key, std::string const& field, std::string const& value) {
        log_.info("applied from the state database: " + StateDb::printableText(key) + " " +
                  StateDb::printableText(field) + " = " + StateDb::printableText(value));
      });
  return true;
}

// The counter and the event stream take each failure; only the log is thinned.
void Service::callbackError(std::string const& message) {
  ++callbackErrors_;
  events_.error(message);
  // The same failure every poll is said once a minute, with its count.
  auto const now = std::chrono::steady_clock::now();
  // Only a repeat of the last logged message is held back: A, A, B, A in quick succession logs A,
  // B, A.
  if (message == lastErrorLogged_ && now - lastErrorAt_ < BusReport::kReminderEvery) return;
  lastErrorLogged_ = message;
  lastErrorAt_ = now;
  log_.warning("agent callback failed (" + std::to_string(callbackErrors_) + " so far): " + message);
}

// Gives the failed ids followed by the number configured: fans 2 and 3 failed out of six reads
// "fans failed: 2, 3 of 6". It reads records_, so it may run only between buildBoard and the
// teardown.
std::string Service::statusText() const {
  auto const& config = *records_->config();
  std::vector<unsigned> fans;
  std::vector<unsigned> fansFailed;
  for (auto const& [id, r] : records_->fans()) {
    // A record whose fan is not in the current configuration is left out of both the failed ids
    // and the total.
    if (!config.fanController()->fanConfig(Hardware::FanController::FanId(id))) continue;
    fans.push_back(id);
    // A fan that has no status yet counts in the total but not as failed.
    if (r.envStatus && r.envStatus->hwStatus() == Environment::Cooling::FanStatus::hwStatusFailed) {
      fansFailed.push_back(id);
    }
  }
  std::vector<unsigned> sensors;
  std::vector<unsigned> sensorsFailed;
  for (auto const& [input, r] : records_->sensors()) {
    if (!config.tempSensor(Hardware::Sb820::Sb820TempInput(input))) continue;
    sensors.push_back(input);
    if (r.envStatus &&
        r.envStatus->hwStatus() == Environment::Temperature::TempSensorStatus::hwStatusFailed) {
      sensorsFailed.push_back(input);
    }
  }
  std::ostringstream s;
  s << "fans failed: " << (fansFailed.empty() ? "none" : list(fansFailed)) << " of " << fans.size()
    << "; sensors failed: " << (sensorsFailed.empty() ? "none" : list(sensorsFailed)) << " of "
    << sensors.size();
  // The count of failures only: the line changes when the bus does, not at every access.
  if (report_) {
    s << "; bus " << (report_->failing() ? "failing" : "answering");
    if (report_->failures() > 0) s << ", " << report_->failures() << " accesses failed so far";
  } else {
    s << "; bus sim (model chip)";
  }
  return s.str();
}

// Cheap to call often, as statusIs sends nothing when the text is unchanged.
void Service::statusTick() { manager_.statusIs(statusText()); }

// Any signal other than SIGHUP stops the run.
void Service::onSignal(int signal) {
  if (signal == SIGHUP) {
    reload();
    return;
  }
  if (!stopping_) log_.info(std::string("stopping on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
  stopping_ = true;
  // Makes runUntil return; stopping_ is already set by then, so the loop in run() doesn't enter it
  // again.
  loop_->stopIs();
}

// Reads the file into a separate board and touches the running one only after the read has
// succeeded.
void Service::reload() {
  manager_.reloading();
  // Sent on each way out, the failed read included, because the service manager takes the reload
  // as unfinished until it hears READY=1 again.
  Kiv::ScopeExit const ready([this] { manager_.ready(); });
  BoardFile next;
  try {
    next = loadBoardFile(options_.boardPath, chipKeysFor(options_.bus));
  } catch (Sim::ScenarioError const& e) {
    log_.error(std::string(e.what()) + "; the board runs on as it was");
    return;
  }
  for (auto const& w : next.warnings) log_.warning(options_.boardPath + ": " + w);
  // Has to come before the comparison, or the overrides in force on the running board would be
  // missing from the new one.
  adopt(next.board);
  BoardChanges const changes = boardChanges(board_, next.board);
  for (auto const& r : changes.refused) log_.warning(options_.boardPath + ": " + r);
  // Taken by value because changes is const and the event needs the current time before it is
  // applied.
  for (Sim::Event e : changes.events) {
    e.at = Kiv::now();
    records_->apply(e);
  }
  // The agent was started with this cell, so a different one in the file doesn't take effect: a
  // run on cell 1 stays on 1 even if the file now says 2.
  next.board.cell = board_.cell;
  // Assigned into the same object, not a new one, because the served board refers to it. It comes
  // after the comparison, which needs the old contents.
  board_ = std::move(next.board);
  std::string said;
  for (auto const& s : changes.said) said += (said.empty() ? "" : ", ") + s;
  log_.info("read " + options_.boardPath + " again: " + (said.empty() ? "nothing changed" : said));
  // Shows the effect of the reload at once instead of at the next tick.
  statusTick();
}

// Returns 1 from any step that fails before the loop runs, and 0 once the loop has ended.
int Service::run() {
  adopt(board_);
  for (auto const& w : warnings_) log_.warning(options_.boardPath + ": " + w);
  loop_ = Kiv::make<Kiv::ActivityManager>(Kiv::ActivityManager::TimeMode::realTime);
  // Made the current manager before anything else is built; ServiceManager finds its clock through
  // it.
  Kiv::activityManagerIs(loop_);
  if (!options_.service.trace.empty()) Kiv::traceLevelsIs(options_.service.trace);
  loop_->callbackErrorHandlerIs([this](std::string const& m) { callbackError(m); });
  // Whatever happens below, the agent goes first (while its code is mapped
  // and its chip is there), then what watched it, then the loop.
  Kiv::ScopeExit const teardown([this] {
    // This also runs after an early return, when later members are still null. Resetting those
    // does nothing, and status_ and signals_ are tested before use.
    agent_ = nullptr;
    manager_.watchdogStop();
    if (status_) status_->notifierIs(nullptr);
    process_.reset();
    stateDb_.reset();
    served_.reset();
    records_.reset();
    watch_.reset();
    server_.reset();
    if (signals_) loop_->descriptorReactorDel(signals_.ptr());
    loop_->callbackErrorHandlerIs(nullptr);
    Kiv::activityManagerIs(nullptr);
  });
  try {
    signals_ = Sim::SignalReactor::make([this](int signal) { onSignal(signal); });
    loop_->descriptorReactorIs(signals_);
  } catch (std::exception const& e) {
    log_.error(e.what());
    return 1;
  }
  try {
    runner_.loadPlugin(options_.service.plugin.empty() ? AgentBase::AgentRunner::defaultPlugin(kPlugin)
                                                       : options_.service.plugin);
  } catch (std::exception const& e) {
    log_.error(e.what());
    return 1;
  }
  try {
    if (!openBus()) return 1;
  } catch (Sim::ScenarioError const& e) {
    log_.error(e.what());
    return 1;
  }
  if (!startServer()) return 1;
  buildBoard();
  if (!mirror()) return 1;
  // Made after mirror() so that it can be given the state database's link, or null when there is
  // none.
  if (server_)
    process_ = std::make_unique<Sim::ServedProcess>(*server_, *loop_, stateDb_ ? stateDb_->link() : nullptr);
  try {
    agent_ = runner_.createAgent(kAgentType, "agent");
    runner_.start(agent_, static_cast<U16>(board_.cell), entities_);
  } catch (std::exception const& e) {
    log_.error(std::string("the agent did not start: ") + e.what());
    return 1;
  }
  // The mount group's completion is a task the agent's doInit queued; this
  // one runs after it, once the controllers are built.
  loop_->taskIs([this] {
    statusTick();
    if (server_) server_->health().conditionIs("mounts", true);
    // Sent from a queued task, so a start that fails above never reports itself ready.
    manager_.ready();
    manager_.watchdogStart();
    log_.info("serving cell " + std::to_string(board_.cell) + " of " + options_.boardPath + " on bus " +
              options_.busText + ": " + statusText());
  });
  // The tuning value is in milliseconds and the clock takes seconds as a double: 1000 ms becomes
  // 1.0.
  status_ = Kiv::make<Ticker>(std::chrono::duration<double>(Tuning::kStatusEvery).count(),
                              [this] { statusTick(); });
  status_->hasNotificationActiveIs(true);
  status_->notifierIs(loop_->clock());
  status_->armIn(std::chrono::duration<double>(Tuning::kStatusEvery).count());

  // Without an end time this is kForever, and only a signal ends the loop. Should runUntil return
  // early for another reason, the loop enters it again.
  double const until = options_.service.until.value_or(Kiv::ActivityManager::kForever);
  while (!stopping_ && Kiv::now() < until) loop_->runUntil(until);
  manager_.stopping();
  if (stateDb_) stateDb_->finish();
  if (served_) served_->endIs();
  // The last status has to be taken here, before the teardown drops the records it reads.
  log_.info("stopped: " + statusText());
  return 0;
}

}  // namespace

// The chip keys count only on a sim bus that names no scenario; a sim bus with a scenario and a
// real bus both ignore them.
ChipKeys chipKeysFor(BusAddress const& bus) {
  auto const* sim = std::get_if<SimBusAddress>(&bus);
  return sim && sim->scenario.empty() ? ChipKeys::used : ChipKeys::ignored;
}

// The Service is a temporary that lives until run() returns, which keeps its references to options
// and log valid.
int runService(RunnerOptions const& options, BoardFile board, ServiceLog const& log) {
  return Service(options, std::move(board), log).run();
}

}  // namespace Runner
