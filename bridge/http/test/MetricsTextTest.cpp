// The exposition text: checked by Debian's promtool, the real parser and
// linter of the format, with label values that need escaping, values that
// are not finite, values not there, and two boards.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "bridge/http/MetricsText.h"

namespace {

// Fan 3 has its fields filled in and fan 4 almost none, so one board covers both present and
// absent values. Boards differ only in their cell, so a sample expected once per board is counted
// twice in the tests.
Http::BoardSnapshot board(unsigned cell) {
  Http::BoardSnapshot b;
  b.cell = cell;
  b.time = 12.5;
  b.opMode = 1;
  b.accesses = {10, 20, 3};
  Http::FanSnapshot f;
  f.id = 3;
  f.group = 2;
  // Quotes, a backslash and a newline are the characters the text format wants escaped in a label
  // value.
  f.label = "rear \"left\" \\ fan\nnext line";
  f.request = 20;
  f.target = 100;
  f.pwm = 128;
  f.speed = 39.5;
  f.health = 2;
  f.polls = 7;
  b.fans.push_back(f);
  Http::FanSnapshot quiet;  // nothing published, no model values
  quiet.id = 4;
  quiet.label = "fan 4";
  b.fans.push_back(quiet);
  Http::SensorSnapshot s;
  s.input = 0;
  s.label = "inlet °C";
  s.temperature = std::numeric_limits<double>::infinity();
  s.maximum = -std::numeric_limits<double>::infinity();
  s.board = std::numeric_limits<double>::quiet_NaN();
  s.health = 3;
  s.readings = 5;
  s.rejections = 2;
  b.sensors.push_back(s);
  Http::LedSnapshot l;
  l.name = "status";
  l.hasGreen = true;
  l.greenLit = true;
  b.leds.push_back(l);
  return b;
}

// promtool's verdict on the text: its exit status and what it said.
std::pair<int, std::string> promtool(std::string const& text) {
  // The process id keeps test processes running side by side from overwriting each other's file.
  std::string const path = testing::TempDir() + "metrics-" + std::to_string(::getpid()) + ".txt";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before promtool reads it.
  std::ofstream(path, std::ios::binary) << text;
  std::string const command = std::string(SB820_PROMTOOL) + " check metrics < " + path + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {-1, "cannot run " + command};
  std::string said;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) said += buffer;
  // pclose waits for the command and returns a wait status, not an exit code; an abnormal end
  // becomes -1 below and so fails the check for 0.
  int const status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, said};
}

TEST(MetricsText, PassesPromtoolWithEscapedLabelsNonFiniteValuesAndTwoBoards) {
  ASSERT_EQ(std::string(SB820_PROMTOOL).find("NOTFOUND"), std::string::npos)
      << "promtool is missing: install Debian's prometheus package (scripts/setup.sh)";
  std::string const text = Http::metricsText({board(0), board(7)});
  auto const [status, said] = promtool(text);
  EXPECT_EQ(status, 0) << said << "\n" << text;
  // Exit status 0 is not enough: standard error is folded into the output, so a mere remark fails
  // the test too.
  EXPECT_EQ(said, "") << text;
}

TEST(MetricsText, FamiliesOnceLabelsEscapedAbsentValuesLeftOut) {
  std::string const text = Http::metricsText({board(0), board(7)});
  auto count = [&](std::string const& what) {
    std::size_t n = 0;
    // Each search restarts one character past the last match, until find reports npos.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  // Two boards but one TYPE line: the header belongs to the family, not to each board.
  EXPECT_EQ(count("# TYPE sb820_fan_speed_percent gauge\n"), 1u);
  EXPECT_EQ(count("# TYPE sb820_fan_polls_total counter\n"), 1u);
  EXPECT_NE(text.find("sb820_fan_speed_percent{cell=\"7\",fan=\"3\",group=\"2\","
                      "label=\"rear \\\"left\\\" \\\\ fan\\nnext line\"} 39.5\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("sb820_temp_celsius{cell=\"0\",sensor=\"0\",label=\"inlet °C\"} +Inf\n"),
            std::string::npos);
  EXPECT_NE(text.find("sb820_temp_board_celsius{cell=\"0\",sensor=\"0\",label=\"inlet °C\"} NaN\n"),
            std::string::npos);
  EXPECT_NE(text.find("sb820_fan_fault{cell=\"0\",fan=\"3\",group=\"2\",label=\"rear"), std::string::npos);
  EXPECT_NE(text.find("sb820_temp_fault{cell=\"0\",sensor=\"0\",label=\"inlet °C\"} 1\n"), std::string::npos);
  // Fan 4 published nothing and has no model: only its poll counter appears, once per board.
  EXPECT_EQ(count("fan=\"4\""), 2u) << text;
  EXPECT_NE(text.find("sb820_fan_polls_total{cell=\"0\",fan=\"4\",group=\"0\",label=\"fan 4\"} 0\n"),
            std::string::npos);
  EXPECT_NE(text.find("sb820_register_accesses_total{cell=\"7\",kind=\"write\"} 20\n"), std::string::npos);
  // A sample for a second colour would raise this to 4.
  EXPECT_EQ(count("sb820_led_lit{"), 2u);  // green only, on each board
}

}  // namespace
