// Fuzz target: whole short runs in process. A scenario that parses is run
// on the plug-in in virtual time for at most kLongestRun simulated seconds,
// quietly, with its event log written to /dev/null; the run itself must
// neither crash nor raise a sanitizer report, whatever the board and its
// timeline (exceptions of the agent reach the loop and are logged).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "scenario/Scenario.h"
#include "sim/Simulation.h"

namespace {
constexpr double kLongestRun = 30.0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  Sim::Scenario scenario;
  try {
    scenario = Sim::parseScenario(std::string(reinterpret_cast<char const*>(data), size), "fuzz.json");
  } catch (Sim::ScenarioError const&) {
    return -1;  // not a scenario: keep it out of the corpus
  }
  Sim::RunOptions options;
  options.until = std::min(scenario.until, kLongestRun);
  options.quiet = true;
  options.log = "/dev/null";
  Sim::runSimulation(scenario, options);
  return 0;
}
