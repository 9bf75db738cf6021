// sb820-agent-runner: the host a board with the Sb820 chip runs. It loads
// the agent plug-in, builds the agent's records from a board file, reaches
// the chip through a bus (a register-window file, i2c-dev, or the
// simulator's model chip) and runs the agent on the wall clock as a
// service (Service.h). This file reads the command line.
#include <CLI/CLI.hpp>

#include <csignal>
#include <iostream>

#include "runner/BoardFile.h"
#include "runner/RunnerTuning.h"
#include "runner/Service.h"
#include "runner/ServiceLog.h"
#include "sim/CommandLine.h"
#include "sim/ServiceOptions.h"
#include "sim/SignalReactor.h"
#include "sim/StandardStreams.h"

#ifndef SB820_VERSION
#define SB820_VERSION "0"
#endif

namespace {

constexpr char const* kProgram = "sb820-agent-runner";

constexpr char const* kFooter = R"(Buses:
  file:PATH[@BASE]  the chip's registers as a window of a file: register R is the byte at
                    BASE + R (decimal or 0x...), read and written one byte at a time; the
                    form of /dev/port, PCI configuration and resource files, sysfs register
                    files and the chip file server (sb820-chip-file)
  i2c:PATH@ADDR     the chip at the 7-bit address ADDR on the SMBus of the i2c-dev adapter
                    PATH, e.g. i2c:/dev/i2c-1@0x2d
  sim[:SCENARIO]    the simulator's model chip in this process, of the board file's board or
                    of the scenario's: the runner tried with no hardware

A failed access (an error of the device, no answer within --access-timeout) is a failed
register access for the agent; a device that vanishes is opened again as it comes back.

Signals: SIGTERM or SIGINT stops the agent in order (fans keep their last duty); SIGHUP reads
the board file again and applies what changed without a restart. Under systemd (Type=notify)
the runner reports READY=1 once the agent's mounts are complete, pings the watchdog from its
activity loop and keeps a STATUS= line of the failed fans and sensors.

Exit status: 0 after a stop, 1 when the run could not start (the plug-in, the bus, a server),
2 for bad usage or a bad board file (nothing runs).)";

int usageError(std::string const& what) {
  std::cerr << kProgram << ": " << what << "\nRun with --help for more information.\n";
  return 2;
}

}  // namespace

//   sb820-agent-runner --board FILE --bus BUS [OPTIONS]
//
// NOLINTNEXTLINE(bugprone-exception-escape): what escapes is a bug, ended by std::terminate with its report
int main(int argc, char** argv) {
  Sim::reserveStandardStreams();
  // A client or reader that leaves makes a write fail with EPIPE, which the
  // service reports and survives, instead of being killed without a word.
  std::signal(SIGPIPE, SIG_IGN);
  CLI::App app{
      "sb820-agent-runner: runs the Sb820 agent plug-in on a board, its chip reached through a bus, as a "
      "service",
      kProgram};
  Runner::RunnerOptions options;
  options.service.realtime = true;
  options.service.program = kProgram;
  std::string untilText;
  unsigned cell = 0;
  auto timeoutMs = static_cast<unsigned>(Runner::Tuning::kAccessTimeout.count());
  app.add_option("--board", options.boardPath,
                 "the board file: the board part of a scenario (cell, opMode, fans, sensors, LED blocks)")
      ->type_name("FILE")
      ->required();
  app.add_option("--bus", options.busText, "the bus the chip is reached through (see Buses below)")
      ->type_name("BUS")
      ->required();
  CLI::Option const* const cellOption =
      app.add_option("--cell", cell, "the agent's cell (default: the board file's cell)")
          ->type_name("N")
          ->check(CLI::Range(0, 65535));
  CLI::Option const* const untilOption =
      app.add_option("--until", untilText,
                     "stop after SECONDS on the wall clock (default: run until stopped)")
          ->type_name("SECONDS");
  app.add_option("--access-timeout", timeoutMs,
                 "a register access that takes longer fails (default " +
                     std::to_string(Runner::Tuning::kAccessTimeout.count()) + ")")
      ->type_name("MS")
      ->check(CLI::Range(1U, static_cast<unsigned>(Runner::Tuning::kLongestAccessTimeout.count())));
  app.add_option("--plugin", options.service.plugin,
                 "the plug-in library to load (default: libSb820Agent.so beside the runner, else in the "
                 "installation's library folder)")
      ->type_name("PATH");
  app.add_option("--trace", options.service.trace,
                 "enable trace levels on standard error, e.g. Sb820Agent/7-9 (KIVTRACE works too)")
      ->type_name("SPEC");
  Sim::addServiceOptions(app, options.service);
  app.set_version_flag("--version", std::string(kProgram) + " " + SB820_VERSION);
  app.footer(kFooter);

  try {
    app.parse(argc, argv);
  } catch (CLI::ParseError const& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    return usageError(e.what());
  }

  std::string why;
  auto bus = Runner::parseBusAddress(options.busText, &why);
  if (!bus) return usageError("--bus " + why + ", not \"" + options.busText + "\"");
  options.bus = *bus;
  if (cellOption->count() > 0) options.cell = cell;
  options.accessTimeout = std::chrono::milliseconds(timeoutMs);
  if (untilOption->count() > 0) {
    options.service.until = Sim::secondsFromText(untilText, true);
    if (!options.service.until) {
      return usageError(
          "--until wants a number of seconds of at least 0 (or inf), written in decimal, not \"" + untilText +
          "\"");
    }
  }
  if (auto const error = Sim::traceSettingError(options.service.trace)) return usageError(*error);
  options.service.version = SB820_VERSION;
  if (auto const error = Sim::serviceOptionsError(
          options.service, [](std::string const& m) { std::cerr << kProgram << ": warning: " << m << '\n'; }))
    return usageError(*error);

  // Before any thread exists: the signals then reach the loop only.
  Sim::SignalReactor::block();
  Runner::ServiceLog const log(kProgram, Runner::ServiceLog::underJournal());
  Runner::BoardFile board;
  try {
    board = Runner::loadBoardFile(options.boardPath, Runner::chipKeysFor(options.bus));
  } catch (Sim::ScenarioError const& e) {
    log.error(e.what());
    return 2;
  }
  return Runner::runService(options, std::move(board), log);
}
