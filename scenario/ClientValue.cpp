#include "scenario/ClientValue.h"

#include "scenario/NumberSyntax.h"
#include "scenario/ScenarioActions.h"

namespace Sim {

nlohmann::json valueFromText(std::string const& text) {
  if (text == "true") return true;
  if (text == "false") return false;
  // Read by the JSON library once the rule holds, so that "60" is the
  // integer a file's 60 is and a message shows it alike ("not 150").
  if (numberFromText(text)) return nlohmann::json::parse(text);
  return text;
}

std::variant<EventArg, Refusal> checkArgument(Action action, nlohmann::json const& argument) {
  std::string const source = "client";
  try {
    return readArg(action, ScenarioNode(argument, "", source), ChipKind::model);
  } catch (ScenarioError const& e) {
    return Refusal{e.path(), e.reason()};
  }
}

}  // namespace Sim
