// A client's value for a record of the board, checked exactly as the same
// value in a scenario file's event, with a result a bridge can word its own
// message from: the argument, or the key path of the value refused and the
// reason apart.
//
// A bridge whose clients write text (a Redis hash field) first turns the
// text into the value it stands for (valueFromText), by the one rule of
// NumberSyntax.h, so that " 60" is refused there as the command line refuses
// " 5", and 55.5 is taken there as a file and an HTTP body take it.
#pragma once
#include <nlohmann/json.hpp>

#include <string>
#include <variant>

#include "scenario/Scenario.h"

namespace Sim {

// The value a client's text stands for: a number when the whole text is a
// JSON number token (NumberSyntax.h), true or false when it is exactly
// "true" or "false", else the text as a string, which a number or a
// boolean field then refuses, naming it.
nlohmann::json valueFromText(std::string const& text);

// Why a value was refused: the key path of the value inside the argument
// ("value", "flashPeriod"; empty for the argument as a whole, such as an
// operational mode) and the reason, in the scenario format's words ("must be
// a number from 0 to 100, not 101").
struct Refusal {
  std::string path;
  std::string reason;
};

// The argument of action checked as the argument of a timeline event is
// (on the model chip); whether the board has the element it names is the
// caller's to check.
std::variant<EventArg, Refusal> checkArgument(Action action, nlohmann::json const& argument);

}  // namespace Sim
