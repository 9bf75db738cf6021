// sb820-agent-runner: runs the agent plug-in on an empty state database in
// virtual time, the smallest host there is. It proves that the plug-in
// loads, registers its agent type and starts; the board simulator is the
// host that gives the agent hardware to drive.
//
//   sb820-agent-runner [--plugin PATH] [--cell N] [--until SECONDS] [--state-db ADDRESS]
//                      [--state-db-password-file FILE]
//
// --state-db also keeps the cell's records on a state database outside the
// process (redis://, unix: or sentinel://, see docs/state-db.md), with the
// password in FILE; see OutsideStateDb.h.
//
// Exit status: 0 when the run completed, 1 when it could not start, 2 for bad
// usage.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string>

#include "agentbase/AgentRunner.h"
#include "agentbase/OutsideStateDb.h"
#include "kiv/ActivityManager.h"

namespace {

constexpr char const* kUsage =
    "usage: sb820-agent-runner [--plugin PATH] [--cell N] [--until SECONDS] [--state-db ADDRESS]\n"
    "                          [--state-db-password-file FILE]\n";
constexpr char const* kAgentType = "Sb820::Agent";

struct Options {
  std::string plugin;
  U16 cell = 0;
  double until = 10.0;
  std::string stateDb;
  std::string stateDbPasswordFile;
};

[[noreturn]] void usageError(std::string const& what) {
  std::cerr << "sb820-agent-runner: " << what << '\n' << kUsage;
  std::exit(2);
}

// Whole-string numbers only: "12x" or "" is a usage error, not 12 or 0. Read
// with std::from_chars, which no locale changes.
template <class Number>
bool parseWhole(std::string const& text, Number* value) {
  char const* const last = text.data() + text.size();
  auto const [end, ec] = std::from_chars(text.data(), last, *value);
  return !text.empty() && ec == std::errc() && end == last;
}

long parseCell(std::string const& text) {
  long value = 0;
  if (!parseWhole(text, &value) || value < 0 || value > 65535) {
    usageError("--cell wants an integer from 0 to 65535, not \"" + text + "\"");
  }
  return value;
}

double parseUntil(std::string const& text) {
  double value = 0;
  if (!parseWhole(text, &value) || !std::isfinite(value) || value < 0) {
    usageError("--until wants a finite number of seconds, not \"" + text + "\"");
  }
  return value;
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string const arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      std::exit(0);
    }
    if (arg != "--plugin" && arg != "--cell" && arg != "--until" && arg != "--state-db" &&
        arg != "--state-db-password-file")
      usageError("unknown argument \"" + arg + "\"");
    if (i + 1 >= argc) usageError(arg + " needs a value");
    std::string const value = argv[++i];
    if (arg == "--plugin") {
      options.plugin = value;
    } else if (arg == "--state-db") {
      options.stateDb = value;
    } else if (arg == "--state-db-password-file") {
      options.stateDbPasswordFile = value;
    } else if (arg == "--cell") {
      options.cell = static_cast<U16>(parseCell(value));
    } else {
      options.until = parseUntil(value);
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse(argc, argv);
  if (!options.stateDbPasswordFile.empty() && options.stateDb.empty())
    usageError("--state-db-password-file needs --state-db");
  try {
    if (options.plugin.empty()) options.plugin = AgentBase::AgentRunner::defaultPlugin("libSb820Agent.so");
    Kiv::activityManagerIs(Kiv::make<Kiv::ActivityManager>(Kiv::ActivityManager::TimeMode::virtualTime));

    AgentBase::AgentRunner runner;
    runner.loadPlugin(options.plugin);
    auto agent = runner.createAgent(kAgentType, "agent");
    auto entityManager = Kiv::make<Velko::EntityManager>();
    std::unique_ptr<AgentBase::OutsideStateDb> stateDb;
    if (!options.stateDb.empty()) {
      try {
        stateDb = AgentBase::openOutsideStateDb(options.stateDb, options.stateDbPasswordFile, entityManager,
                                                options.cell);
      } catch (std::invalid_argument const& e) {
        usageError(e.what());
      }
    }
    runner.start(agent, options.cell, entityManager);
    Kiv::activityManager()->runUntil(options.until);
    if (stateDb) stateDb->finish();

    std::cout << "sb820-agent-runner: loaded " << options.plugin << ", started " << kAgentType << " on cell "
              << options.cell << ", ran to " << Kiv::now()
              << " s of virtual time: " << entityManager->mountRecords().size() << " mounts requested, "
              << Kiv::activityManager()->callbackErrors() << " callback errors\n";
    // Tear down while the plug-in's code is certainly still mapped.
    agent = nullptr;
    stateDb = nullptr;
    Kiv::activityManagerIs(nullptr);
  } catch (std::exception const& e) {
    std::cerr << "sb820-agent-runner: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
