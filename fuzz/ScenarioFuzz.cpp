// Fuzz target: the scenario reader. Whatever the bytes, parseScenario
// returns a scenario or throws ScenarioError; anything else (a crash, a
// sanitizer report, another exception, a stack overflow) is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "scenario/Scenario.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  try {
    Sim::parseScenario(std::string(reinterpret_cast<char const*>(data), size), "fuzz.json");
  } catch (Sim::ScenarioError const&) {
  }
  return 0;
}
