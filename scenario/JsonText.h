// Sim::parseJsonText: the scenario file's text read into a JSON value, with
// every failure placed by line and column.
#pragma once
#include <nlohmann/json.hpp>

#include <string>

namespace Sim {

// Every failure is a ScenarioError naming the source and the line and column
// (counted here from the parser's byte position, columns in bytes from 1) and
// what is wrong: a syntax error, a number too large for a double, a NUL byte
// (a scenario is text; nothing after a NUL may pass unread), or a key given
// twice in one object (refused like a typo, with its key path). The reader
// works without recursion, so deeply nested or very long input costs memory
// in proportion to its size, never stack.
nlohmann::json parseJsonText(std::string const& text, std::string const& source);

// "line L, column C" of the byte at index in text (an index at the end
// names the place just after the last byte).
std::string textPosition(std::string const& text, std::size_t index);

}  // namespace Sim
