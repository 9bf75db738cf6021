// sb820-sim: runs the agent plug-in on a simulated board, the built-in demo
// board when no scenario is given. This file reads the command line; the run
// itself is runSimulation.
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <csignal>
#include <iostream>

#include "scenario/Scenario.h"
#include "sim/CommandLine.h"
#include "sim/PlotRecorder.h"
#include "sim/ServiceOptions.h"
#include "sim/Simulation.h"
#include "sim/StandardStreams.h"

#ifndef SB820_VERSION
// Used only when the build does not define the version itself.
#define SB820_VERSION "0"
#endif

namespace {

constexpr char const* kDemoPlot = "sb820-demo.png";

// Returns the exit status for bad usage, so a caller can report and leave main in one statement.
int usageError(std::string const& what) {
  std::cerr << "sb820-sim: " << what << "\nRun with --help for more information.\n";
  return 2;
}

}  // namespace

//   sb820-sim [OPTIONS] [SCENARIO.json]
//
// Without a scenario it runs the built-in demo board and leaves its plot in
// sb820-demo.png (unless --plot names another file, or --no-plot). Exit status: 0 when the
// run completed, 2 for bad usage or a bad scenario (nothing runs), 1 when the
// run could not start or failed, 128 + the signal's number when SIGINT,
// SIGTERM or SIGHUP ended it early.
//
// NOLINTNEXTLINE(bugprone-exception-escape): what escapes is a bug, ended by std::terminate with its report
int main(int argc, char** argv) {
  bool const outputClosed = Sim::reserveStandardStreams();
  // A reader that leaves (`sb820-sim --log - | head`) makes a write fail
  // with EPIPE, which the run reports (exit status 1, with the summary)
  // instead of being killed by SIGPIPE without a word.
  std::signal(SIGPIPE, SIG_IGN);
  CLI::App app{
      "sb820-sim: runs the Sb820 agent plug-in on a simulated board (the built-in demo board when no "
      "scenario is given)",
      "sb820-sim"};
  std::string scenarioPath;
  std::string untilText;
  Sim::RunOptions options;
  app.add_option("SCENARIO.json", scenarioPath, "the scenario file (board and timeline, JSON)");
  CLI::Option const* const untilOption =
      app.add_option("--until", untilText,
                     "simulated seconds to run (default: the scenario's until, else 60)")
          ->type_name("SECONDS");
  app.add_flag("--realtime", options.realtime, "run on the wall clock instead of virtual time");
  app.add_option("--log", options.log, "write the event log, JSON Lines, to FILE ('-' for standard output)")
      ->type_name("FILE");
  app.add_option("--trace", options.trace, "enable trace levels, e.g. Sb820Agent/7-9 (KIVTRACE works too)")
      ->type_name("SPEC");
  app.add_option("--plot", options.plot,
                 "write a picture of fan speeds, duties and temperatures (.png or .svg)")
      ->type_name("FILE");
  app.add_option("--csv", options.csv,
                 "write a table, one row per poll time, of what the agent and the board did")
      ->type_name("FILE");
  app.add_flag("--quiet", options.quiet, "no live view and no summary on standard output");
  bool noPlot = false;
  app.add_flag("--no-plot", noPlot, "no plot of the built-in demo board");
  CLI::Option const* const boardsOption =
      app.add_option(
             "--boards", options.boards,
             "run N copies of the scenario's board, in cells cell to cell+N-1, on one loop (default 1)")
          ->type_name("N");
  app.add_option("--plugin", options.plugin,
                 "the plug-in library to load (default: libSb820Agent.so beside sb820-sim)")
      ->type_name("PATH");
  Sim::addServiceOptions(app, options);
  app.set_version_flag("--version", std::string("sb820-sim ") + SB820_VERSION);

  try {
    app.parse(argc, argv);
  } catch (CLI::ParseError const& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    return usageError(e.what());
  }

  if (untilOption->count() > 0) {
    options.until = Sim::secondsFromText(untilText, options.realtime);
    if (!options.until && untilText == "inf") {
      return usageError("--until inf needs --realtime: a run in virtual time must have an end");
    }
    if (!options.until) {
      return usageError("--until wants a number of seconds of at least 0" +
                        std::string(options.realtime ? " (or inf)" : "") + ", written in decimal, not \"" +
                        untilText + "\"");
    }
  }
  if (auto const error = Sim::traceSettingError(options.trace)) return usageError(*error);
  if (auto const error = Sim::serviceOptionsError(
          options, [](std::string const& m) { std::cerr << "sb820-sim: warning: " << m << '\n'; }))
    return usageError(*error);
  options.version = SB820_VERSION;
  if (noPlot && !options.plot.empty()) return usageError("--no-plot and --plot exclude each other");
  if (boardsOption->count() > 0 && options.boards < 1) return usageError("--boards wants at least 1 board");
  if (!options.plot.empty() && !Sim::PlotRecorder::supported(options.plot)) {
    return usageError("--plot wants a file name ending in .png or .svg, not \"" + options.plot + "\"");
  }

  Sim::Scenario scenario;
  try {
    scenario = scenarioPath.empty() ? Sim::demoScenario() : Sim::loadScenario(scenarioPath);
  } catch (Sim::ScenarioError const& e) {
    std::cerr << "sb820-sim: " << e.what() << '\n';
    return 2;
  }
  if (scenario.cell + options.boards - 1 > 65535) {
    return usageError("--boards " + std::to_string(options.boards) + " from cell " +
                      std::to_string(scenario.cell) + " runs past the last cell, 65535");
  }
  if (outputClosed && (!options.quiet || options.log == "-")) {
    std::cerr << "sb820-sim: standard output is closed; use --quiet (and no --log -) to run without it\n";
    return 1;
  }
  if (scenarioPath.empty() && options.plot.empty() && !noPlot) {
    options.plot = kDemoPlot;
    options.plotOptional = true;
  }
  int const heldPipe = options.log == "-" ? -1 : Sim::awaitPipeReader(options.log, std::cerr);
  int const status = Sim::runSimulation(scenario, options);
  if (heldPipe >= 0) ::close(heldPipe);
  return status;
}
