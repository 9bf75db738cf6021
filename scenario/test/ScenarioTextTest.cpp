// The scenario file's text as the reader takes it: long runs, deep nesting,
// NUL bytes and repeated keys are refused (or read) with their line and
// column, in time and stack independent of their length, and a message never
// echoes the whole input back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scenario/Scenario.h"

namespace {

using Sim::parseScenario;
using Sim::ScenarioError;

// Hostile input: long runs and deep nesting. Each is refused (or read) in
// time and stack independent of its length, with its place, and the message
// does not echo the whole input back.
struct HostileCase {
  char const* name;
  std::string text;
  char const* message;
};

std::string repeated(std::size_t n, char const* piece) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

std::vector<HostileCase> hostileCases() {
  using namespace std::string_literals;
  std::size_t const n = 200000;
  return {
      {"tabs then a control byte", std::string(4096, '\t') + "\x01", "line 1, column 4097: syntax error"},
      {"unterminated long string", R"({"cell": ")" + std::string(n, 'a'),
       "line 1, column 200011: syntax error"},
      {"long string with a bad escape", R"({"cell": ")" + std::string(n, 'a') + "\\q\"}",
       "line 1, column 200012"},
      {"number of 50,000 digits", "{\n \"until\": 1" + std::string(50000, '0') + "}",
       "line 2, column 11: number out of range: 1000000000"},
      {"deeply nested arrays, unclosed", std::string(n, '['), "line 1, column 200001: syntax error"},
      {"deeply nested arrays", std::string(n, '[') + std::string(n, ']'),
       "the scenario must be a JSON object"},
      {"deeply nested objects", repeated(n, "{\"a\":") + "1" + std::string(n, '}'),
       "bad.json: a: unknown key"},
      {"deep value under a key", "{\"cell\": " + std::string(n, '[') + std::string(n, ']') + "}",
       "cell: must be an integer from 0 to 65535, not an array"},
      {"text after a NUL byte", "{\"cell\": 1}\0{\"junk\""s, "line 1, column 12: a NUL byte"},
      {"NUL byte on a later line", "{\r\n\"cell\":\0 1}"s, "line 2, column 8: a NUL byte"},
      {"many keys given twice", "{" + repeated(n / 10, "\"cell\": 1, ") + "\"cell\": 1}",
       "bad.json: cell: key given twice"},
  };
}

TEST(Scenario, HostileInputIsRefusedWithItsPlace) {
  for (auto const& c : hostileCases()) {
    try {
      parseScenario(c.text, "bad.json");
      ADD_FAILURE() << c.name << ": accepted";
    } catch (ScenarioError const& e) {
      std::string const what = e.what();
      EXPECT_NE(what.find(c.message), std::string::npos) << c.name << ": " << what.substr(0, 300);
      EXPECT_LT(what.size(), 400u) << c.name << ": the message repeats the input";
    }
  }
}

}  // namespace
