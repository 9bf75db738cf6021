// Fuzz target: the scenario reader and the check of a client's value.
// Whatever the bytes, parseScenario returns a scenario or throws
// ScenarioError, and the same bytes as a client's field text (a Redis hash
// field) are a value or a refusal; anything else (a crash, a sanitizer
// report, another exception, a stack overflow) is a finding. So is a text
// the number rule takes that the JSON library reads otherwise.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "scenario/ClientValue.h"
#include "scenario/NumberSyntax.h"
#include "scenario/Scenario.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  std::string const text(reinterpret_cast<char const*>(data), size);
  try {
    Sim::parseScenario(text, "fuzz.json");
  } catch (Sim::ScenarioError const&) {
  }
  if (auto const number = Sim::numberFromText(text)) {
    nlohmann::json const j = nlohmann::json::parse(text);
    if (!j.is_number() || j.get<double>() != *number) std::abort();
  }
  nlohmann::json const value = Sim::valueFromText(text);
  Sim::checkArgument(Sim::Action::speed, {{"fan", 1}, {"value", value}});
  Sim::checkArgument(Sim::Action::light, {{"led", "a"}, {"flashPeriod", value}});
  Sim::checkArgument(Sim::Action::opMode, value);
  return 0;
}
