// The scenario format: defaults, the forms of offsets and modes, the timeline
// checked against the board, and one table of bad scenarios with the message
// each must give (file, line and column, or key path, and what is wrong).
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "scenario/Scenario.h"

namespace {

using Sim::parseScenario;
using Sim::ScenarioError;

// No top-level key is required, so a bare pair of braces is a complete scenario. The second
// argument is the name that error messages begin with, as the table of bad cases further down
// shows.
TEST(Scenario, EmptyObjectTakesEveryDefault) {
  auto const s = parseScenario("{}", "empty.json");
  EXPECT_EQ(s.cell, 0u);
  EXPECT_EQ(s.chip, Sim::ChipKind::model);
  EXPECT_EQ(s.opMode, 0u);
  EXPECT_EQ(s.until, 60.0);
  EXPECT_TRUE(s.registers.empty());
  EXPECT_TRUE(s.fans.empty() && s.sensors.empty() && s.leds.empty() && s.events.empty());
}

// Covers each way of writing a value: plain numbers, hexadecimal strings, and modes by name or by
// number. The first fan and first sensor leave out their optional keys to show the defaults an
// entry gets, while the second of each sets them. The events already stand in time order, one per
// second from 0, so index n below is the event at n seconds.
TEST(Scenario, ReadsEveryKeyWithItsForms) {
  auto const s = parseScenario(R"({
    "cell": 65535, "chip": "registers", "opMode": "diagsMode", "until": 12.5,
    "registers": {"0x4EA": 7, "1173": "0x90"},
    "fans": [{"id": 1, "group": 2}, {"id": 3, "group": 3, "label": "CPU fan", "maxRpm": 8000, "pulses": 4, "speed": 70,
              "envConfig": false, "envStatus": false}],
    "sensors": [{"input": 0}, {"input": 2, "label": "inlet", "offset": -1.5, "envStatus": false}],
    "leds": [{"name": "status", "red": "0x500", "green": 1281, "greenLit": true, "flashPeriod": 1}, {"name": "fault", "red": 1282}],
    "events": [
      {"at": 0, "opMode": 3},
      {"at": 1, "speed": {"fan": 1, "value": 80}},
      {"at": 2, "removeFan": 3},
      {"at": 3, "addFan": {"id": 3, "group": 1}},
      {"at": 4, "light": {"led": "fault", "redLit": true}},
      {"at": 5, "poke": {"offset": "0x469", "value": "0xff"}},
      {"at": 6, "removeLed": "status"},
      {"at": 7, "offset": {"sensor": 2, "value": 3}}
    ]})",
                               "full.json");
  // 65535 is the top of the range for a cell; the bad cases hold the other side of the limit,
  // 65536.
  EXPECT_EQ(s.cell, 65535u);
  EXPECT_EQ(s.chip, Sim::ChipKind::registers);
  // The name "diagsMode" reads as number 1, the same value Board compares the mode with.
  EXPECT_EQ(s.opMode, 1u);
  EXPECT_EQ(s.until, 12.5);
  // JSON keys are strings, so offsets are turned into numbers before they are stored: "0x4EA" is
  // found under 1258, and the decimal "1173" needs no prefix. Values take both forms too, "0x90"
  // being 144.
  EXPECT_EQ(s.registers.at(0x4EA), 7);
  EXPECT_EQ(s.registers.at(1173), 0x90);
  // Fatal on purpose: the lines below index both fans, and reading past the end of a shorter list
  // would be undefined.
  ASSERT_EQ(s.fans.size(), 2u);
  EXPECT_EQ(s.fans[0].maxRpm, 10000u);
  EXPECT_EQ(s.fans[0].pulses, 2u);
  EXPECT_EQ(s.fans[0].speed, 50.0);
  EXPECT_TRUE(s.fans[0].envConfig && s.fans[0].envStatus);
  // A label left out is built from the entry's own number, "fan 1" here and "input 0" for the
  // first sensor, so every entry has something to show.
  EXPECT_EQ(s.fans[0].label, "fan 1");
  EXPECT_EQ(s.fans[1].label, "CPU fan");
  EXPECT_EQ(s.fans[1].maxRpm, 8000u);
  EXPECT_EQ(s.fans[1].pulses, 4u);
  // False only if both flags are false, so one test covers the two; the default case above needs
  // both to be true.
  EXPECT_FALSE(s.fans[1].envConfig || s.fans[1].envStatus);
  EXPECT_EQ(s.sensors[0].label, "input 0");
  EXPECT_EQ(s.sensors[1].label, "inlet");
  EXPECT_EQ(s.sensors[1].offset, -1.5);
  EXPECT_FALSE(s.sensors[1].envStatus);
  // "0x500" is 1280 and the green pin follows as plain 1281, so the two pins of one LED check both
  // forms of an offset.
  EXPECT_EQ(s.leds[0].red, 0x500u);
  EXPECT_EQ(s.leds[0].green, 1281u);
  // The light keys stand directly in the LED's object in the file but are read into a nested light
  // entry, the same one a light event carries.
  EXPECT_TRUE(s.leds[0].light.greenLit);
  EXPECT_EQ(s.leds[0].light.flashPeriod, 1.0);
  // The second LED names no green pin. It gets the marker kNoPin and not 0, because 0 could be
  // taken for a real offset.
  EXPECT_EQ(s.leds[1].green, Sim::kNoPin);
  ASSERT_EQ(s.events.size(), 8u);
  // std::get throws if the event holds another kind of argument, so this line checks the type as
  // well as the number. Mode 3 has no name in the format but is accepted as an integer.
  EXPECT_EQ(std::get<Sim::OpModeArg>(s.events[0].arg).value, 3u);
  EXPECT_EQ(s.events[2].action, Sim::Action::removeFan);
  EXPECT_EQ(std::get<Sim::FanRef>(s.events[2].arg).id, 3u);
  auto const& poke = std::get<Sim::PokeArg>(s.events[5].arg);
  EXPECT_EQ(poke.offset, 0x469u);
  EXPECT_EQ(poke.value, 0xFF);
}

// In the first scenario the replacement at 2 s finds fan 1 and the removal follows at 5 s; checked
// in file order, the replacement would find no fan. In the second both events are at 2 s, so the
// removal runs first and the replacement must fail. Sorting by time therefore has to be stable.
TEST(Scenario, TimelineIsCheckedInTimeOrderNotFileOrder) {
  // The removal stands first in the file but runs after the replacement.
  EXPECT_NO_THROW(parseScenario(R"({"fans": [{"id": 1, "group": 1}], "events": [
      {"at": 5, "removeFan": 1}, {"at": 2, "replaceFan": {"id": 1, "group": 2}}]})",
                                "order.json"));
  // Same time: file order.
  EXPECT_THROW(parseScenario(R"({"fans": [{"id": 1, "group": 1}], "events": [
      {"at": 2, "removeFan": 1}, {"at": 2, "replaceFan": {"id": 1, "group": 2}}]})",
                             "order.json"),
               ScenarioError);
}

// Values the records hold and the agent must cope with are the agent's to
// judge, and events may still reach the hardware and the request record of a
// fan or sensor taken out of the configuration.
TEST(Scenario, AcceptsWhatTheRecordsAndTheBoardCanTake) {
  // Each text sits on a limit that a stricter check could wrongly refuse. Zero and the largest
  // maxRpm and pulses pass, and integers may be written 1e3 or 1.0, though 1.5 is refused. A flash
  // period may be 0 or exactly 0.01. Speed and fault events may name a fan or sensor removed
  // earlier. In the last text the fan starts without an environment configuration, but the
  // replacement brings one by default, so the speed event at 2 s is valid.
  char const* const accepted[] = {
      R"({"fans": [{"id": 1, "group": 1, "maxRpm": 0, "pulses": 0}]})",
      R"({"cell": 1e3, "opMode": 1.0, "fans": [{"id": 1.0, "group": 2e0}], "registers": {"0x10": 2.0}})",
      R"({"fans": [{"id": 1, "group": 1, "maxRpm": 4294967295, "pulses": 255}]})",
      R"({"leds": [{"name": "a", "red": 1, "flashPeriod": 0.01}],
          "events": [{"at": 1, "light": {"led": "a", "redLit": true, "flashPeriod": 0}}]})",
      R"({"fans": [{"id": 1, "group": 1}], "events": [{"at": 1, "removeFan": 1},
          {"at": 2, "speed": {"fan": 1, "value": 60}}, {"at": 3, "fault": {"fan": 1, "kind": "stall"}}]})",
      R"({"sensors": [{"input": 4}], "events": [{"at": 1, "removeSensor": 4},
          {"at": 2, "fault": {"sensor": 4, "kind": "open"}}]})",
      R"({"fans": [{"id": 1, "group": 1, "envConfig": false}], "events": [
          {"at": 1, "replaceFan": {"id": 1, "group": 1}}, {"at": 2, "speed": {"fan": 1, "value": 60}}]})",
  };
  // The text is streamed into the failure, since the loop gives the cases no names of their own; a
  // refused text does not stop the rest.
  for (char const* text : accepted) EXPECT_NO_THROW(parseScenario(text, "ok.json")) << text;
}

// Guards the built-in scenario against changes in the format: demoScenario throws if its text no
// longer parses. The labels are checked by position, so reordering the demo's sensors fails here
// too.
TEST(Scenario, DemoBoardParses) {
  auto const s = Sim::demoScenario();
  EXPECT_EQ(s.fans.size(), 4u);
  ASSERT_EQ(s.sensors.size(), 3u);
  EXPECT_EQ(s.sensors[0].label, "inlet");
  EXPECT_EQ(s.sensors[1].label, "hot spot");
  EXPECT_EQ(s.sensors[2].label, "outlet");
  EXPECT_EQ(s.leds.size(), 2u);
  EXPECT_EQ(s.until, 120.0);
}

// One row of the table. Both pointers refer to string literals, so rows can be copied freely. The
// message doubles as the source of the test's name.
struct BadCase {
  char const* text;
  char const* message;  // the whole message must contain this
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadCase. Without it a failure would show the struct's raw bytes, which are just pointers, in
// place of the scenario text.
void PrintTo(BadCase const& c, std::ostream* os) { *os << c.text; }

// A case's name, stable and readable in test lists: the start of the
// message it wants, then its number ("cell_must_be_an_integer_from_0_to_9").
std::string caseName(testing::TestParamInfo<BadCase> const& info) {
  std::string name;
  // Stops at 36 characters, even inside a word: a message with "from 0 to 65535" after "cell: must
  // be an integer" is cut after "65". Shorter messages are used whole.
  for (char const* c = info.param.message; *c != '\0' && name.size() < 36; ++c) {
    // The cast matters because isalnum is undefined for negative values, which a plain char can
    // hold.
    if (std::isalnum(static_cast<unsigned char>(*c)) != 0) {
      name += *c;
    } else if (!name.empty() && name.back() != '_') {
      // A run of other characters becomes a single underscore, and none is put at the front.
      // "fans[1].grup: unknown key" in row 6 gives "fans_1_grup_unknown_key_6". GoogleTest allows
      // only letters, digits and underscores here.
      name += '_';
    }
  }
  // Separates the text from the number, unless the cut already left an underscore at the end.
  if (!name.empty() && name.back() != '_') name += '_';
  // Rows can share their first 36 characters, as the range errors for cell do; the row number
  // keeps the names unique, which GoogleTest requires.
  return name + std::to_string(info.index);
}

class BadScenario : public testing::TestWithParam<BadCase> {};

// FAIL returns from the test when the text is accepted. An exception of another type is not caught
// here, and GoogleTest reports it as a failure, so the reader must turn each of these errors into
// a ScenarioError.
TEST_P(BadScenario, IsRefusedWithWhereAndWhat) {
  try {
    parseScenario(GetParam().text, "bad.json");
    FAIL() << "accepted: " << GetParam().text;
  } catch (ScenarioError const& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    // rfind with position 0 can match only at the very start, which makes it a prefix test. Rows
    // may thus leave out the file name and still have it checked.
    EXPECT_EQ(std::string(e.what()).rfind("bad.json: ", 0), 0u) << e.what();
  }
}

// Lines and columns count from 1, array indexes in key paths from 0. The text {"fans": [ has 10
// characters, so its error is at column 11, just past the end. Offsets are compared as numbers,
// which is why "16" and "0x10" collide. Some rows also fix the order of checks: blueLit is
// reported as unknown although the LED itself does not exist. A row's position is part of its test
// name, so inserting one in the middle renames those after it.
BadCase const kBadCases[] = {
    // Syntax: line and column.
    {"{\n  \"cell\": 1,\n}", "bad.json: line 3, column 1: syntax error"},
    {"{\"fans\": [", "line 1, column 11: syntax error"},
    {"", "line 1, column 1"},
    {"{\"leds\": [{\"name\": \"a\",\n  \"flashPeriod\": 1e999}]}",
     "line 2, column 18: number out of range: 1e999"},
    {"[]", "the scenario must be a JSON object"},
    // Unknown and repeated keys.
    {R"({"cel": 1})", "bad.json: cel: unknown key (expected one of: cell,"},
    {R"({"fans": [{"id": 1, "group": 1}, {"id": 2, "grup": 1}]})", "fans[1].grup: unknown key"},
    {R"({"cell": 1, "cell": 2})", "cell: key given twice"},
    {R"({"fans": [{"id": 1, "group": 1, "id": 2}]})", "fans[0].id: key given twice"},
    // Types and ranges, with the key path.
    {R"({"cell": 65536})", "cell: must be an integer from 0 to 65535, not 65536"},
    {R"({"cell": -1})", "cell: must be an integer from 0 to 65535, not -1"},
    {R"({"cell": "1"})", "cell: must be an integer from 0 to 65535, not the string \"1\""},
    {R"({"cell": 1.5})", "cell: must be an integer"},
    {R"({"chip": "fpga"})", R"(chip: must be "model" or "registers")"},
    {R"({"opMode": "fastMode"})", R"(opMode: must be "normalMode", "diagsMode" or an integer)"},
    {R"({"until": -1})", "until: must be a number of at least 0"},
    {R"({"until": "60"})", "until: must be a number"},
    {R"({"registers": {"0x4G": 1}})", "bad.json: registers.0x4G: the offset must be"},
    {R"({"registers": {"0x10": 256}})", "registers.0x10: must be an integer from 0 to 255"},
    {R"({"registers": {"16": 1, "0x10": 2}})", "register 16 is given twice"},
    {R"({"registers": {"1258": 1}, "calibration": 2})", "calibration: conflicts with"},
    {R"({"fans": {}})", "fans: must be an array"},
    {R"({"fans": [{"id": 1}]})", "fans[0].group: required key is missing"},
    {R"({"fans": [{"id": 1, "group": 256}]})", "fans[0].group: must be an integer from 0 to 255, not 256"},
    {R"({"fans": [{"id": 1, "group": 1}, {"id": 2, "group": 300}]})",
     "fans[1].group: must be an integer from 0 to 255"},
    {R"({"fans": [{"id": 1, "group": 1, "speed": 101}]})", "fans[0].speed: must be a number from 0 to 100"},
    {R"({"fans": [{"id": 1, "group": 1, "envConfig": 1}]})", "fans[0].envConfig: must be true or false"},
    {R"({"fans": [{"id": 1, "group": 1, "label": 5}]})", "fans[0].label: must be a non-empty string, not 5"},
    {R"({"fans": [{"id": 1, "group": 1, "pulses": 256}]})",
     "fans[0].pulses: must be an integer from 0 to 255"},
    {R"({"fans": [{"id": 1, "group": 1}, {"id": 1, "group": 2}]})", "fans[1].id: fan id 1 is given twice"},
    {R"({"sensors": [{"offset": 1}]})", "sensors[0].input: required key is missing"},
    {R"({"sensors": [{"input": 0}, {"input": 0}]})", "sensors[1].input: input 0 is given twice"},
    {R"({"leds": [{"name": ""}]})", "leds[0].name: must be a non-empty string"},
    {R"({"leds": [{"name": "a", "red": "0x1FFFFFFFF"}]})",
     "leds[0].red: must be an integer from 0 to 4294967295"},
    {R"({"leds": [{"name": "a", "flashPeriod": "1"}]})",
     "leds[0].flashPeriod: must be a number of seconds: 0 (steady light) or at least 0.01, not the string"},
    {R"({"leds": [{"name": "a", "flashPeriod": 0.000001}]})",
     "leds[0].flashPeriod: must be a number of seconds: 0 (steady light) or at least 0.01, not 1e-06"},
    {R"({"leds": [{"name": "a"}], "events": [{"at": 1, "light": {"led": "a", "flashPeriod": -1}}]})",
     "events[0].light.flashPeriod: must be a number of seconds: 0 (steady light) or at least 0.01, not -1"},
    {R"({"sensors": [{"input": 1, "label": ""}]})", "sensors[0].label: must be a non-empty string"},
    // Events.
    {R"({"events": [{"speed": {"fan": 1, "value": 1}}]})", "events[0].at: required key is missing"},
    {R"({"events": [{"at": 1}]})", "events[0]: no action (expected exactly one of: speed, opMode,"},
    {R"({"events": [{"at": 1, "opMode": 0, "poke": {"offset": 1, "value": 1}}]})",
     "events[0]: more than one action (opMode, poke)"},
    {R"({"events": [{"at": 1, "jump": 1}]})", "events[0].jump: unknown key"},
    {R"({"events": [{"at": 1, "poke": {"offset": 1}}]})", "events[0].poke.value: required key is missing"},
    {R"({"events": [{"at": 1, "poke": {"offset": 1, "value": 256}}]})",
     "events[0].poke.value: must be an integer from 0 to 255"},
    {R"({"events": [{"at": 1, "speed": {"fan": 4, "value": 50}}]})",
     "events[0].speed: there is no fan 4 at 1 s"},
    {R"({"fans": [{"id": 4, "group": 1, "envConfig": false}], "events": [{"at": 1, "speed": {"fan": 4, "value": 50}}]})",
     "events[0].speed: fan 4 has no environment configuration"},
    {R"({"fans": [{"id": 4, "group": 1}], "events": [{"at": 1, "addFan": {"id": 4, "group": 2}}]})",
     "events[0].addFan: fan 4 exists already"},
    {R"({"events": [{"at": 1, "replaceSensor": {"input": 3}}]})",
     "events[0].replaceSensor: there is no sensor on input 3"},
    {R"({"events": [{"at": 1, "light": {"led": "status", "blueLit": true}}]})",
     "events[0].light.blueLit: unknown key"},
    {R"({"events": [{"at": 1, "removeLed": "status"}]})",
     "events[0].removeLed: there is no LED block \"status\""},
    {R"({"chip": "registers", "fans": [{"id": 1, "group": 1}], "events": [{"at": 1, "fault": {"fan": 1, "kind": "stall"}}]})",
     "events[0].fault: faults need the model chip"},
    {R"({"fans": [{"id": 1, "group": 1}], "events": [{"at": 1, "fault": {"fan": 1, "kind": "open"}}]})",
     R"(events[0].fault.kind: must be "stall" or "none" for a fan)"},
    {R"({"sensors": [{"input": 2}], "events": [{"at": 1, "fault": {"sensor": 2, "kind": "stall"}}]})",
     R"(events[0].fault.kind: must be "open", "short" or "none" for a sensor, not the string "stall")"},
    {R"({"chip": 1})", R"(chip: must be "model" or "registers", not 1)"},
    {R"({"opMode": true})",
     R"(opMode: must be "normalMode", "diagsMode" or an integer from 0 to 4294967295, not true)"},
    {R"({"events": [{"at": 1, "fault": {"kind": "none"}}]})", "events[0].fault: must name exactly one of"},
};

// Makes one test per row, named Table/BadScenario.IsRefusedWithWhereAndWhat/ followed by the
// result of caseName, so a single row can be run with a filter.
INSTANTIATE_TEST_SUITE_P(Table, BadScenario, testing::ValuesIn(kBadCases), caseName);

}  // namespace
