// Values from outside: the one rule for a number written as text, and the
// one check per steered value, which a scenario file, a steering request
// (HTTP) and a client's Redis field go through alike.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "scenario/ClientValue.h"
#include "scenario/NumberSyntax.h"
#include "scenario/Scenario.h"

namespace {

using Sim::Action;
using Sim::Refusal;

TEST(NumberSyntax, IsTheJsonNumberTokenAndNothingAroundIt) {
  struct Case {
    char const* text = nullptr;
    std::optional<double> number;
  } const cases[] = {
      {"60", 60},   {"55.5", 55.5}, {"-2.5", -2.5}, {"1e3", 1000}, {"0.04", 0.04},
      {"0", 0},     {"-0", 0},      {"2E-2", 0.02}, {" 60", {}},   {"60 ", {}},
      {"\t60", {}}, {"+5", {}},     {".5", {}},     {"5.", {}},    {"05", {}},
      {"0x3C", {}}, {"inf", {}},    {"-inf", {}},   {"nan", {}},   {"1e999", {}},
      {"", {}},     {"-", {}},      {"1e", {}},     {"--1", {}},   {"6 0", {}},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(Sim::numberFromText(c.text), c.number) << '"' << c.text << '"';
  }
  // A number token followed by more text: the length says where it ends.
  EXPECT_EQ(Sim::jsonNumberLength("-12.5e3,"), 7u);
  EXPECT_EQ(Sim::jsonNumberLength("x"), 0u);
}

TEST(ClientValue, TextStandsForANumberABooleanOrAString) {
  EXPECT_EQ(Sim::valueFromText("60"), nlohmann::json(60));
  EXPECT_TRUE(Sim::valueFromText("60").is_number_integer());
  EXPECT_EQ(Sim::valueFromText("55.5"), nlohmann::json(55.5));
  EXPECT_EQ(Sim::valueFromText("true"), nlohmann::json(true));
  EXPECT_EQ(Sim::valueFromText(" true"), nlohmann::json(" true"));
  EXPECT_EQ(Sim::valueFromText(" 60"), nlohmann::json(" 60"));
  EXPECT_EQ(Sim::valueFromText("\"diagsMode\""), nlohmann::json("\"diagsMode\""));
  EXPECT_EQ(Sim::valueFromText("1e999"), nlohmann::json("1e999"));
}

// The refusal names the value's key path inside the argument and the reason
// apart, with no source or path to trim off.
TEST(ClientValue, RefusalKeepsPathAndReasonApart) {
  auto const speed = Sim::checkArgument(Action::speed, {{"fan", 1}, {"value", 101}});
  ASSERT_TRUE(std::holds_alternative<Refusal>(speed));
  EXPECT_EQ(std::get<Refusal>(speed).path, "value");
  EXPECT_EQ(std::get<Refusal>(speed).reason, "must be a number from 0 to 100, not 101");

  auto const mode = Sim::checkArgument(Action::opMode, "sleepMode");
  ASSERT_TRUE(std::holds_alternative<Refusal>(mode));
  EXPECT_EQ(std::get<Refusal>(mode).path, "");
  EXPECT_EQ(
      std::get<Refusal>(mode).reason,
      R"(must be "normalMode", "diagsMode" or an integer from 0 to 4294967295, not the string "sleepMode")");

  auto const light = Sim::checkArgument(Action::light, {{"led", "status"}, {"flashPeriod", -1}});
  ASSERT_TRUE(std::holds_alternative<Refusal>(light));
  EXPECT_EQ(std::get<Refusal>(light).path, "flashPeriod");

  auto const ok = Sim::checkArgument(Action::offset, {{"sensor", 2}, {"value", -2.5}});
  ASSERT_TRUE(std::holds_alternative<Sim::EventArg>(ok));
  EXPECT_EQ(std::get<Sim::OffsetArg>(std::get<Sim::EventArg>(ok)).value, -2.5);
}

// One value, three ways in: a scenario file's event, a steering request's
// body (HTTP) and a client's Redis field (its text). Each is taken or
// refused alike, with the same reason.
TEST(ClientValue, FileRequestAndRedisFieldAgree) {
  struct Case {
    Action action;
    char const* name;  // the action's key in an event
    char const* field;
    char const* redisText;  // the value as a Redis client writes it
    char const* reason;     // empty: taken
  } const cases[] = {
      {Action::speed, "speed", "value", "55.5", ""},
      {Action::speed, "speed", "value", "100", ""},
      {Action::speed, "speed", "value", "101", "must be a number from 0 to 100, not 101"},
      {Action::speed, "speed", "value", "-0.5", "must be a number from 0 to 100, not -0.5"},
      {Action::offset, "offset", "value", "-2.5", ""},
      {Action::light, "light", "flashPeriod", "0", ""},
      {Action::light, "light", "flashPeriod", "0.01", ""},
      {Action::light, "light", "flashPeriod", "0.04", ""},
      {Action::light, "light", "flashPeriod", "0.000001",
       "must be a number of seconds: 0 (steady light) or at least 0.01, not 1e-06"},
      {Action::light, "light", "flashPeriod", "0.0099",
       "must be a number of seconds: 0 (steady light) or at least 0.01, not 0.0099"},
      {Action::light, "light", "flashPeriod", "-1",
       "must be a number of seconds: 0 (steady light) or at least 0.01, not -1"},
      {Action::light, "light", "flashPeriod", "-0.001",
       "must be a number of seconds: 0 (steady light) or at least 0.01, not -0.001"},
      {Action::light, "light", "redLit", "true", ""},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "." + c.field + " = " + c.redisText);
    nlohmann::json const value = Sim::valueFromText(c.redisText);
    nlohmann::json argument = c.action == Action::speed    ? nlohmann::json{{"fan", 1}}
                              : c.action == Action::offset ? nlohmann::json{{"sensor", 0}}
                                                           : nlohmann::json{{"led", "a"}};
    argument[c.field] = value;
    std::string const board = R"({"fans": [{"id": 1, "group": 1}], "sensors": [{"input": 0}],
                                  "leds": [{"name": "a", "red": 1}], "events": [)";
    std::string const file = board + nlohmann::json{{"at", 1}, {c.name, argument}}.dump() + "]}";
    bool const taken = *c.reason == '\0';

    // The file.
    try {
      Sim::parseScenario(file, "f.json");
      EXPECT_TRUE(taken) << "the file took it";
    } catch (Sim::ScenarioError const& e) {
      EXPECT_EQ(e.what(), "f.json: events[0]." + std::string(c.name) + "." + c.field + ": " + c.reason);
    }
    // The steering request.
    try {
      Sim::parseAction(c.name, argument.dump(), Sim::ChipKind::model, "request");
      EXPECT_TRUE(taken) << "the request was taken";
    } catch (Sim::ScenarioError const& e) {
      EXPECT_EQ(e.what(), "request: " + std::string(c.name) + "." + c.field + ": " + c.reason);
    }
    // The Redis field.
    auto const checked = Sim::checkArgument(c.action, argument);
    if (taken) {
      EXPECT_TRUE(std::holds_alternative<Sim::EventArg>(checked)) << std::get<Refusal>(checked).reason;
    } else {
      ASSERT_TRUE(std::holds_alternative<Refusal>(checked));
      EXPECT_EQ(std::get<Refusal>(checked).path, c.field);
      EXPECT_EQ(std::get<Refusal>(checked).reason, c.reason);
    }
  }
}

// Text that is no number by the rule is refused by a number field naming it,
// as the command line refuses --until " 5".
TEST(ClientValue, TextThatIsNoNumberIsRefusedByANumberField) {
  for (char const* text : {" 60", "60 ", "+60", "0x3C", "nan", "inf", "1e999", "６０"}) {
    SCOPED_TRACE(text);
    auto const checked = Sim::checkArgument(Action::speed, {{"fan", 1}, {"value", Sim::valueFromText(text)}});
    ASSERT_TRUE(std::holds_alternative<Refusal>(checked));
    EXPECT_EQ(std::get<Refusal>(checked).reason,
              "must be a number from 0 to 100, not the string " + nlohmann::json(text).dump());
  }
  // Text that is not UTF-8 is refused like any other string (its bad bytes
  // shown as U+FFFD), never thrown past the check.
  auto const bytes = Sim::checkArgument(Action::opMode, Sim::valueFromText("\xf3 mode"));
  ASSERT_TRUE(std::holds_alternative<Refusal>(bytes));
  EXPECT_EQ(std::get<Refusal>(bytes).reason,
            R"(must be "normalMode", "diagsMode" or an integer from 0 to 4294967295, not the string ")"
            "\xEF\xBF\xBD mode\"");
}

}  // namespace
