// sb820-sim's command line end to end: every refused argument or scenario
// gives its exit status and a message that names the argument, the file and
// the place, and --help and --version answer on standard output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "sim/test/RunSim.h"

namespace {

using SimTest::runSim;
using SimTest::writeScenario;

// One row of the table: the arguments to pass, the exit status expected, and a text that must
// occur somewhere in the output. The text is a fragment, so a row can leave out parts that vary,
// such as the directory in front of a scenario file's name.
struct UsageCase {
  std::vector<std::string> args;
  int status;
  char const* message;  // on standard error, or standard output for --help and --version
};

void PrintTo(UsageCase const& c, std::ostream* os) {
  for (auto const& a : c.args) *os << a.substr(0, 60) << (a.size() > 60 ? "... " : " ");
}

// A case's name, stable and readable in test lists: the start of its
// arguments, then its number ("ok_json_until_0x10_8"), not a 50 kB setting.
std::string caseName(testing::TestParamInfo<UsageCase> const& info) {
  std::string name;
  for (auto const& a : info.param.args) {
    for (std::size_t i = 0; i < a.size() && i < 16 && name.size() < 36; ++i) {
      if (std::isalnum(static_cast<unsigned char>(a[i])) != 0) {
        name += a[i];
      } else if (!name.empty() && name.back() != '_') {
        name += '_';
      }
    }
    if (!name.empty() && name.back() != '_') name += '_';
  }
  return name + std::to_string(info.index);
}

class SimUsage : public testing::TestWithParam<UsageCase> {};

using namespace std::string_literals;

// Scenario files the usage cases name; any other argument is passed as it is.
std::map<std::string, std::string> const kFiles = {
    {"ok.json", R"({"chip": "registers", "until": 1})"},
    {"syntax.json", "{\n  \"fans\": [\n    {\"id\": 1,}\n  ]\n}"},
    {"value.json", R"({"fans": [{"id": 1, "group": 1}, {"id": 2, "group": 999}]})"},
    {"fault.json", R"({"chip": "registers", "fans": [{"id": 1, "group": 1}],
                       "events": [{"at": 1, "fault": {"fan": 1, "kind": "stall"}}]})"},
    {"nul.json", "{\"chip\": \"registers\", \"until\": 1}\0{\"cell\": 7}"s},
    {"deep.json", std::string(100000, '[')},
    // A whole day in virtual time with an LED flashing a million times a second: refused at once.
    {"flash.json",
     R"({"until": 86400, "leds": [{"name": "s", "red": 1280, "redLit": true, "flashPeriod": 0.000001}]})"},
};

// A --trace value of about 50 kB, well formed or not.
std::string const kLongTrace = std::string(50000, 'A') + "/7-9";
// 12500 times four characters and a final comma make 50001 characters. The list is regular until
// its end, ", ,", where an item is empty.
std::string const kLongBadTrace = [] {
  std::string s;
  for (int i = 0; i < 12500; ++i) s += "Ab, ";
  return s + ",";
}();

// Each argument that exactly equals a key of kFiles is written out as a scenario and replaced by
// what writeScenario returns. Options and names such as "other.json" or "no-such-dir/none.json" go
// through unchanged.
TEST_P(SimUsage, ExitStatusAndMessage) {
  auto const& c = GetParam();
  std::vector<std::string> args;
  for (auto const& a : c.args) {
    auto it = kFiles.find(a);
    args.push_back(it == kFiles.end() ? a : writeScenario(a, it->second));
  }
  auto const r = runSim(args);
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  // The stream is chosen by the expected status, not the actual one. The status check above does
  // not stop the test, so a wrong status and a missing message are both reported.
  std::string const text = c.status == 0 ? r.out : r.err;
  EXPECT_NE(text.find(c.message), std::string::npos) << text;
  // An unwritable plot must be refused before the run, although its status is 1 and not 2. Other
  // cases with status 1 are not held to an empty standard output.
  bool const plotRefused = c.status == 1 && std::count(c.args.begin(), c.args.end(), "--plot") > 0;
  // Many of these rows pass "--log -", so that a run started by mistake would show its events on
  // standard output and fail here.
  if (c.status == 2 || plotRefused) {
    EXPECT_EQ(r.out, "") << "nothing runs";
  }
}

UsageCase const kUsageCases[] = {
    {{"syntax.json", "--log", "-"}, 2, "syntax.json: line 3, column 14: syntax error"},
    {{"value.json", "--log", "-"}, 2, "value.json: fans[1].group: must be an integer from 0 to 255, not 999"},
    {{"fault.json", "--log", "-"}, 2, "fault.json: events[0].fault: faults need the model chip"},
    {{"no-such-dir/none.json"}, 2, "no-such-dir/none.json: cannot open the scenario file"},
    {{"."}, 2, ".: cannot read the scenario file"},
    {{"ok.json", "--until", "-1"}, 2, "--until wants a number of seconds"},
    {{"ok.json", "--until", ""}, 2, "--until wants a number of seconds"},
    {{"ok.json", "--until", "inf"}, 2, "--until inf needs --realtime"},
    {{"ok.json", "--until", "0x10"}, 2, "written in decimal, not \"0x10\""},
    {{"ok.json", "--until", " 5"}, 2, "--until wants a number of seconds"},
    {{"ok.json", "--until", "5s"}, 2, "--until wants a number of seconds"},
    {{"ok.json", "--until", "1e999"}, 2, "--until wants a number of seconds"},
    {{"ok.json", "--until", "nan"}, 2, "--until wants a number of seconds"},
    {{"ok.json", "--until", ".5"}, 2, "--until wants a number of seconds"},
    {{"ok.json", "--until", "0.5e1", "--quiet", "--log", "-"}, 0, "\"ev\""},
    {{"ok.json", "--realtime", "--until", "0x1"}, 2, "(or inf), written in decimal"},
    {{"nul.json", "--log", "-"}, 2, "nul.json: line 1, column 34: a NUL byte"},
    {{"deep.json", "--log", "-"}, 2, "deep.json: line 1, column 100001: syntax error"},
    {{"flash.json", "--log", "-"},
     2,
     "flash.json: leds[0].flashPeriod: must be a number of seconds: 0 (steady light) or at least 0.01, not "
     "1e-06"},
    {{"ok.json", "--trace", kLongBadTrace}, 2, "--trace wants levels like"},
    {{"ok.json", "--trace", "Sb820Agent/7-9,,Kiv"}, 2, "--trace wants levels like"},
    {{"ok.json", "--trace", "Sb820Agent/12"}, 2, "--trace wants levels like"},
    {{"ok.json", "--trace", kLongTrace, "--quiet", "--log", "-"}, 0, "\"ev\""},
    {{"ok.json", "--trace", " Sb820Agent/7-9, Kiv  Other/1 ", "--quiet", "--log", "-"}, 0, "\"ev\""},
    {{"ok.json", "--plot", "picture.gif"}, 2, "--plot wants a file name ending in .png or .svg"},
    {{"ok.json", "--trace", "Sb820Agent/7-"}, 2, "--trace wants levels like"},
    {{"ok.json", "--frobnicate"}, 2, "--frobnicate"},
    {{"ok.json", "other.json"}, 2, "other.json"},
    {{"ok.json", "--plugin", "no-such-dir/libNothing.so", "--log", "-"},
     1,
     "cannot load plug-in no-such-dir/libNothing.so"},
    {{"ok.json", "--log", "no-such-dir/log.jsonl"}, 1, "cannot write the event log to no-such-dir/log.jsonl"},
    {{"ok.json", "--log", "/dev/full"}, 1, "cannot write the event log to /dev/full"},
    {{"ok.json", "--boards", "0"}, 2, "--boards wants at least 1 board"},
    {{"ok.json", "--boards", "65537"}, 2, "--boards 65537 from cell 0 runs past the last cell, 65535"},
    {{"--no-plot", "--plot", "demo.png"}, 2, "--no-plot and --plot exclude each other"},
    {{"ok.json", "--log", "-", "--plot", "no-such-dir/plot.png"},
     1,
     "cannot write the plot to no-such-dir/plot.png: No such file or directory"},
    {{"ok.json", "--log", "-", "--plot", "/dev/null/plot.svg"},
     1,
     "cannot write the plot to /dev/null/plot.svg: Not a directory"},
    {{"--help"}, 0, "--realtime"},
    {{"--version"}, 0, "sb820-sim "},
};

INSTANTIATE_TEST_SUITE_P(Table, SimUsage, testing::ValuesIn(kUsageCases), caseName);

// KIVTRACE, which the framework reads by itself, is checked as --trace is;
// an empty one is none. A long value is not echoed back whole.
TEST(SimUsageEnvironment, KivtraceIsCheckedAsTraceIs) {
  struct Case {
    std::string value;
    int status;
    char const* message;
  } const cases[] = {
      {std::string(80000, 'x') + "/", 2, "KIVTRACE wants levels like Sb820Agent/7-9"},
      {"Sb820Agent/7-9,,Kiv", 2, "KIVTRACE wants levels like"},
      {"Sb820Agent/7-9", 0, ""},
      {"", 0, ""},
  };
  std::string const scenario = writeScenario("ok.json", kFiles.at("ok.json"));
  for (auto const& c : cases) {
    SCOPED_TRACE(c.value.substr(0, 30));
    setenv("KIVTRACE", c.value.c_str(), 1);
    auto const r = runSim({scenario, "--quiet"});
    unsetenv("KIVTRACE");
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_LT(r.err.size(), 400u);
  }
}

}  // namespace
