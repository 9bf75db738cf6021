#include "sim/Simulation.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "agentbase/AgentRunner.h"
#include "kiv/ActivityManager.h"
#include "kiv/Trace.h"
#include "sim/Board.h"
#include "sim/EventLog.h"
#include "sim/LoggedHam.h"
#include "sim/Plot.h"
#include "sim/RegisterChip.h"
#include "sim/StatusWatch.h"
#include "sim/Summary.h"
#include "sim/Timeline.h"
#include "sim/model/ModelChip.h"

namespace Sim {

namespace {

constexpr char const* kAgentType = "Sb820::Agent";
constexpr char const* kPlugin = "libSb820Agent.so";

std::atomic<bool> interrupted{false};
std::atomic<Kiv::ActivityManager*> running{nullptr};

extern "C" void onInterrupt(int) {
  interrupted = true;
  if (Kiv::ActivityManager* m = running.load()) m->stopIs();
}

// Trace messages become "trace" lines of the event log.
class LogTraceSink : public Kiv::TraceSink {
 public:
  explicit LogTraceSink(EventLog& log) : log_(log) {}
  void write(Kiv::TraceRecord const& record) override { log_.trace(record.level, record.function, record.message); }

 private:
  EventLog& log_;
};

// An event as the plot marks it (subject and text); nothing for lights and pokes.
void markEvent(PlotRecorder& recorder, Event const& e) {
  double const t = Kiv::now();
  std::visit(
      [&](auto const& a) {
        using A = std::decay_t<decltype(a)>;
        std::ostringstream what;
        if constexpr (std::is_same_v<A, SpeedArg>) {
          what << "to " << a.value << " %";
          recorder.eventIs(t, "fan " + std::to_string(a.fan), what.str());
        } else if constexpr (std::is_same_v<A, OpModeArg>) {
          recorder.eventIs(t, "", a.value == 0 ? "normalMode" : a.value == 1 ? "diagsMode" : "opMode " + std::to_string(a.value));
          recorder.modeIs(t, a.value);
        } else if constexpr (std::is_same_v<A, FaultArg>) {
          recorder.eventIs(t, (a.onFan ? "fan " : "input ") + std::to_string(a.target),
                           a.kind == FaultKind::none ? "fault cleared" : faultName(a.kind));
        } else if constexpr (std::is_same_v<A, FanSpec>) {
          recorder.eventIs(t, "fan " + std::to_string(a.id), e.action == Action::addFan ? "added" : "replaced");
        } else if constexpr (std::is_same_v<A, FanRef>) {
          recorder.eventIs(t, "fan " + std::to_string(a.id), "removed");
        } else if constexpr (std::is_same_v<A, SensorSpec>) {
          recorder.eventIs(t, "input " + std::to_string(a.input), e.action == Action::addSensor ? "added" : "replaced");
        } else if constexpr (std::is_same_v<A, SensorRef>) {
          recorder.eventIs(t, "input " + std::to_string(a.input), "removed");
        } else if constexpr (std::is_same_v<A, OffsetArg>) {
          what << "offset " << a.value << " °C";
          recorder.eventIs(t, "input " + std::to_string(a.sensor), what.str());
        }
      },
      e.arg);
}

// The terminal: a progress bar, or the live table redrawn in place.
class Console {
 public:
  Console(std::ostream& out, bool tty) : out_(out), tty_(tty) {}
  bool tty() const { return tty_; }

  void progress(double now, double until, double wall) {
    if (!tty_) return;
    int const width = 40;
    double const f = until > 0 ? std::min(1.0, now / until) : 1.0;
    int const filled = static_cast<int>(f * width);
    std::ostringstream s;
    s << "\r  [" << std::string(filled, '#') << std::string(width - filled, '.') << "] " << std::setw(3)
      << static_cast<int>(f * 100) << " %  " << std::fixed << std::setprecision(0) << now << " of " << until
      << " s simulated, " << std::setprecision(1) << wall << " s";
    out_ << s.str() << std::flush;
    drawn_ = true;
  }
  void live(std::string const& text) {
    if (!tty_) return;
    clear();
    out_ << text << std::flush;
    lines_ = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }
  // Removes what the bar or the live table drew.
  void clear() {
    if (!tty_) return;
    if (drawn_) out_ << "\r\x1b[K";
    if (lines_ > 0) out_ << "\x1b[" << lines_ << "A\r\x1b[J";
    drawn_ = false;
    lines_ = 0;
    out_ << std::flush;
  }

 private:
  std::ostream& out_;
  bool tty_;
  bool drawn_ = false;
  int lines_ = 0;
};

// Sampling step of the plot and of the terminal's refresh, in simulated seconds.
double sliceFor(double until, bool realtime) {
  if (realtime) return 0.25;
  return std::max(0.25, until / 2000.0);
}

}  // namespace

int runSimulation(Scenario const& scenario, RunOptions const& options) {
  double const until = options.until.value_or(scenario.until);
  bool const logToStdout = options.log == "-";

  std::shared_ptr<std::ofstream> logFile;
  std::ostream* logOut = nullptr;
  if (logToStdout) {
    logOut = &std::cout;
  } else if (!options.log.empty()) {
    logFile = std::make_shared<std::ofstream>(options.log, std::ios::binary | std::ios::trunc);
    if (!*logFile) {
      std::cerr << "sb820-sim: cannot write the event log to " << options.log << ": " << std::strerror(errno) << '\n';
      return 1;
    }
    logOut = logFile.get();
  }
  EventLog log(logOut, logFile);
  // What the user reads goes where the log does not.
  std::ostream& screen = logToStdout ? std::cerr : std::cout;
  bool const tty = isatty(logToStdout ? STDERR_FILENO : STDOUT_FILENO) != 0;
  Console console(screen, tty && !options.quiet);

  AgentBase::AgentRunner runner;
  try {
    runner.loadPlugin(options.plugin.empty() ? AgentBase::AgentRunner::besideExecutable(kPlugin) : options.plugin);
  } catch (std::exception const& e) {
    std::cerr << "sb820-sim: " << e.what() << '\n';
    return 1;
  }

  auto manager = Kiv::make<Kiv::ActivityManager>(options.realtime ? Kiv::ActivityManager::TimeMode::realTime
                                                                   : Kiv::ActivityManager::TimeMode::virtualTime);
  Kiv::activityManagerIs(manager);
  if (!options.trace.empty()) Kiv::traceLevelsIs(options.trace);
  if (log.enabled()) Kiv::traceSinkIs(Kiv::make<LogTraceSink>(log));
  unsigned long callbackErrors = 0;
  manager->callbackErrorHandlerIs([&](std::string const& message) {
    ++callbackErrors;
    log.error(message);
  });

  PlotRecorder recorder;
  bool const plotting = !options.plot.empty();
  recorder.modeIs(0.0, scenario.opMode);
  Kiv::Ptr<Chip> chip;
  if (scenario.chip == ChipKind::model) {
    auto model = Kiv::make<Model::ModelChip>(scenario, log);
    if (plotting) {
      model->ledObserverIs([&](std::string const& name, bool red, bool green) {
        recorder.ledIs(Kiv::now(), name, red, green);
      });
    }
    chip = model;
  } else {
    chip = Kiv::make<RegisterChip>(scenario);
  }
  Kiv::Ptr<Fru::HamImpl> hamImpl = chip;
  if (log.enabled()) hamImpl = Kiv::make<LoggedHam>(chip, log);

  auto entityManager = Kiv::make<Velko::EntityManager>();
  entityManager->mountObserverIs([&](Velko::MountRecord const& m) {
    if (!log.enabled()) return;
    EventLog::Line line = EventLog::line("mount");
    line["path"] = m.path.str();
    line["type"] = m.typeName.str();
    line["mode"] = m.mode.str();
    line["filtered"] = m.filtered;
    line["filterType"] = m.filterType ? EventLog::Line(*m.filterType) : EventLog::Line(nullptr);
    log.write(line);
  });

  int status = 0;
  {
    StatusWatch watch(log);
    if (plotting) watch.sensorHealthObserverIs([&](unsigned input, unsigned health) {
      if (health == Environment::Temperature::TempSensorStatus::hwStatusImplausible) recorder.rejectionIs(Kiv::now(), input);
    });
    Board board(scenario, entityManager, hamImpl, chip, log, watch);
    std::size_t applied = 0;
    Timeline timeline(scenario.events, [&](Event const& e) {
      ++applied;
      if (plotting) markEvent(recorder, e);
      board.apply(e);
    });

    Kiv::Ptr<AgentBase::CAgent> agent;
    try {
      agent = runner.createAgent(kAgentType, "agent");
      runner.start(agent, static_cast<U16>(scenario.cell), entityManager);
    } catch (std::exception const& e) {
      std::cerr << "sb820-sim: the agent did not start: " << e.what() << '\n';
      agent = nullptr;
      Kiv::traceSinkIs(nullptr);
      Kiv::activityManagerIs(nullptr);
      return 1;
    }

    interrupted = false;
    running = manager.ptr();
    auto const previous = std::signal(SIGINT, onInterrupt);
    auto const wallStart = std::chrono::steady_clock::now();
    auto wall = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count(); };

    double const slice = sliceFor(until, options.realtime);
    double lastDraw = -1.0;
    manager->runUntil(0.0);
    if (plotting) recorder.sample(Kiv::now(), board, *chip);
    for (std::uint64_t k = 1; !interrupted && Kiv::now() < until; ++k) {
      manager->runUntil(std::min(until, static_cast<double>(k) * slice));
      if (plotting) recorder.sample(Kiv::now(), board, *chip);
      double const w = wall();
      if (options.realtime) {
        if (w - lastDraw >= 0.5) {
          std::ostringstream live;
          live << "sb820-sim: " << std::fixed << std::setprecision(1) << Kiv::now() << " s";
          if (std::isfinite(until)) live << " of " << std::defaultfloat << until << " s";
          live << " on the wall clock (Ctrl-C ends the run)\n" << statusTable(board, *chip, watch);
          console.live(live.str());
          lastDraw = w;
        }
      } else if (w > 1.0 && w - lastDraw >= 0.1) {
        console.progress(Kiv::now(), until, w);
        lastDraw = w;
      }
    }
    double const elapsed = wall();
    std::signal(SIGINT, previous);
    running = nullptr;
    console.clear();

    if (!options.quiet) {
      std::ostringstream head;
      head << "sb820-sim: " << scenario.source << ", cell " << scenario.cell << ", "
           << (scenario.chip == ChipKind::model ? "model" : "register") << " chip: " << std::fixed
           << std::setprecision(1) << Kiv::now() << " s ";
      if (options.realtime) {
        head << "on the wall clock";
      } else {
        head << "simulated in " << std::setprecision(3) << elapsed << " s of wall time";
      }
      head << (interrupted ? " (interrupted)" : "") << "\n\n";
      screen << head.str() << statusTable(board, *chip, watch) << '\n'
             << "  events applied: " << applied << " of " << scenario.events.size()
             << "; agent callback errors: " << callbackErrors << '\n';
    }
    if (plotting) {
      try {
        recorder.write(options.plot,
                       "sb820-sim: " + scenario.source + ", cell " + std::to_string(scenario.cell) +
                           (scenario.chip == ChipKind::model ? ", model chip" : ", register chip"),
                       Kiv::now());
        if (!options.quiet) screen << "  plot: " << options.plot << '\n';
      } catch (std::exception const& e) {
        std::cerr << "sb820-sim: " << e.what() << '\n';
        if (!options.plotOptional) status = 1;
      }
    }
    log.flush();
    agent = nullptr;
  }
  Kiv::traceSinkIs(nullptr);
  manager->callbackErrorHandlerIs(nullptr);
  Kiv::activityManagerIs(nullptr);
  return status;
}

}  // namespace Sim
