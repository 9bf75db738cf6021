// The exposition text: checked by Debian's promtool, the real parser and
// linter of the format, with label values that need escaping, values that
// are not finite, values not there, two boards and the process's figures;
// then the samples themselves, and a renderer that keeps each board's label
// text across scrapes and must notice when it no longer fits.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <string>

#include "bridge/http/MetricsText.h"

namespace {

Http::BoardSnapshot board(unsigned cell) {
  Http::BoardSnapshot b;
  b.cell = cell;
  b.time = 12.5;
  b.opMode = 1;
  b.accesses = {10, 20, 3};
  Http::FanSnapshot f;
  f.id = 3;
  f.group = 2;
  f.label = "rear \"left\" \\ fan\nnext line";
  f.maxRpm = 9000;
  f.request = 20;
  f.target = 100;
  f.pwm = 128;
  f.speed = 39.5;
  f.health = 2;
  f.polls = 7;
  b.fans.push_back(f);
  Http::FanSnapshot quiet;  // nothing published, no model values, in fan 3's group
  quiet.id = 4;
  quiet.group = 2;
  quiet.label = "fan 4";
  quiet.configured = false;
  quiet.pwm = 128;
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
  Http::SensorSnapshot unjudged;  // a status record, no verdict yet
  unjudged.input = 5;
  unjudged.label = "outlet";
  unjudged.temperature = 0.1;
  unjudged.health = 0;
  b.sensors.push_back(unjudged);
  Http::LedSnapshot l;
  l.name = "status";
  l.hasGreen = true;
  l.greenLit = true;
  b.leds.push_back(l);
  return b;
}

Http::ProcessFigures process() {
  Http::ProcessFigures p;
  Http::LinkFigures link;
  link.connected = true;
  link.reconnects = 2;
  link.refusedWrites = {{"OOM", 4}, {"READONLY", 1}};
  link.queuedBytes = 512;
  p.links.push_back(link);
  Kiv::LoopFigures loop;
  auto const end = Kiv::LoopFigures::WallClock::now();
  loop.passIs(end - std::chrono::microseconds(50), end);
  loop.passIs(end - std::chrono::seconds(2), end);
  loop.expiryIs(10.0, 10.05);
  loop.expiryIs(10.0, 10.5);
  p.loop = loop;
  return p;
}

// The server's figures: the version, one refusal.
struct Server {
  Http::ServerCounters counters;
  Http::ServerFigures figures{"1.2.3 \"dev\"", 3, 1, &counters};
  Server() { counters.refused(Http::Refusal::streamLag); }
};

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

std::size_t count(std::string const& text, std::string const& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(MetricsText, PassesPromtoolWithEscapedLabelsNonFiniteValuesTwoBoardsAndTheProcess) {
  ASSERT_EQ(std::string(SB820_PROMTOOL).find("NOTFOUND"), std::string::npos)
      << "promtool is missing: install Debian's prometheus package (scripts/setup.sh)";
  Server const server;
  std::string const text = Http::metricsText({board(0), board(7)}, process(), &server.figures);
  auto const [status, said] = promtool(text);
  EXPECT_EQ(status, 0) << said << "\n" << text;
  EXPECT_EQ(said, "") << text;
}

TEST(MetricsText, SamplesCarryTheChannelNamesAndFreeTextOnlyOnTheLabelSeries) {
  Server const server;
  std::string const text = Http::metricsText({board(0), board(7)}, process(), &server.figures);
  // Each family once, its samples of both boards together.
  for (char const* family :
       {"sb820_fan_speed_percent gauge", "sb820_fan_polls_total counter", "sb820_sensor_label gauge",
        "sb820_pwm gauge", "sb820_loop_pass_duration_seconds histogram"})
    EXPECT_EQ(count(text, std::string("# TYPE ") + family + "\n"), 1u) << family;
  for (char const* line : {
           R"(sb820_build_info{version="1.2.3 \"dev\""} 1)",
           R"(sb820_board_time_seconds{cell="7",chip="sb820"} 12.5)",
           R"(sb820_register_accesses_total{cell="7",chip="sb820",kind="write"} 20)",
           R"(sb820_fan_speed_percent{cell="7",chip="sb820",sensor="fan3"} 39.5)",
           R"(sb820_sensor_label{cell="0",chip="sb820",sensor="temp1",label="inlet °C"} 1)",
           R"(sb820_temp_info{cell="0",chip="sb820",sensor="temp6",input="5",configured="true"} 1)",
           R"(sb820_pwm{cell="0",chip="sb820",sensor="pwm2"} 128)",
           R"(sb820_pwm_percent{cell="0",chip="sb820",sensor="pwm2"} 50.19607843137255)",
           R"(sb820_temp_celsius{cell="0",chip="sb820",sensor="temp1"} +Inf)",
           R"(sb820_temp_highest_celsius{cell="0",chip="sb820",sensor="temp1"} -Inf)",
           R"(sb820_temp_board_celsius{cell="0",chip="sb820",sensor="temp1"} NaN)",
           R"(sb820_temp_celsius{cell="0",chip="sb820",sensor="temp6"} 0.1)",
           R"(sb820_led_lit{cell="0",chip="sb820",led="status",color="green"} 1)",
           R"(sb820_http_connections_open 3)",
           R"(sb820_http_refused_total{reason="stream_lag"} 1)",
           R"(sb820_http_refused_total{reason="origin"} 0)",
           R"(sb820_redis_connected 1)",
           R"(sb820_redis_refused_writes_total{kind="READONLY"} 1)",
           R"(sb820_redis_queued_bytes 512)",
           R"(sb820_loop_pass_duration_seconds_bucket{le="0.0001"} 1)",
           R"(sb820_loop_pass_duration_seconds_bucket{le="1"} 1)",
           R"(sb820_loop_pass_duration_seconds_bucket{le="+Inf"} 2)",
           R"(sb820_loop_pass_duration_seconds_count 2)",
           R"(sb820_loop_late_timers_total 1)",
       })
    EXPECT_EQ(count(text, std::string(line) + "\n"), 1u) << line << "\n" << text;
  // On both boards (the line's start checked above for other samples).
  EXPECT_EQ(count(text, R"(chip="sb820",sensor="fan3",label="rear \"left\" \\ fan\nnext line"} 1)"), 2u);
  EXPECT_EQ(count(text, R"(chip="sb820",sensor="fan4",fan="4",pwm="pwm2",configured="false",max_rpm="0"} 1)"),
            2u);
  // Free text only on the label series; the PWM group once, though two fans share it.
  EXPECT_EQ(count(text, "rear \\\"left"), 2u);
  EXPECT_EQ(count(text, "sensor=\"pwm2\""), 4u);
  // Fan 4 published nothing and has no model: its info, label, and poll count only.
  EXPECT_EQ(count(text, "sensor=\"fan4\""), 6u) << text;
  // The LED block has no red element: green only, on each board.
  EXPECT_EQ(count(text, "sb820_led_lit{"), 2u);
  EXPECT_NE(text.find("sb820_loop_last_pass_timestamp_seconds 1"), std::string::npos);
  EXPECT_EQ(text.find("# HELP sb820_build_info"), 0u);
}

// Every named state once its element has a verdict, 1 for the one it is
// in; none while there is no verdict; a code with no name shown as the
// field's name and number.
TEST(MetricsText, HealthAndModeAreStateSets) {
  Http::BoardSnapshot b = board(0);
  b.opMode = 9;
  std::string const text = Http::metricsText({b});
  for (char const* line : {
           R"(sb820_fan_health{cell="0",chip="sb820",sensor="fan3",state="working"} 0)",
           R"(sb820_fan_health{cell="0",chip="sb820",sensor="fan3",state="failed"} 1)",
           R"(sb820_fan_alarm{cell="0",chip="sb820",sensor="fan3"} 1)",
           R"(sb820_temp_health{cell="0",chip="sb820",sensor="temp1",state="plausible"} 0)",
           R"(sb820_temp_health{cell="0",chip="sb820",sensor="temp1",state="implausible"} 0)",
           R"(sb820_temp_health{cell="0",chip="sb820",sensor="temp1",state="failed"} 1)",
           R"(sb820_temp_alarm{cell="0",chip="sb820",sensor="temp1"} 1)",
           R"(sb820_op_mode{cell="0",chip="sb820",mode="normalMode"} 0)",
           R"(sb820_op_mode{cell="0",chip="sb820",mode="diagsMode"} 0)",
           R"(sb820_op_mode{cell="0",chip="sb820",mode="opMode 9"} 1)",
       })
    EXPECT_EQ(count(text, std::string(line) + "\n"), 1u) << line << "\n" << text;
  EXPECT_EQ(count(text, "state=\"unknown\""), 0u);
  EXPECT_EQ(count(text, "sb820_fan_health{"), 2u) << "fan 4 has no status record";
  EXPECT_EQ(count(text, "sb820_temp_health{"), 3u) << "input 5 has no verdict yet";
  EXPECT_EQ(count(text, "sb820_temp_alarm{"), 1u);
}

// The renderer keeps each board's label text: a scrape after a change of
// labels (a fan renamed, one removed, another board in the same place) must
// show the new labels, and the same text as a renderer that never saw the
// old ones.
TEST(MetricsText, AKeptRendererFollowsEveryChangeOfLabels) {
  Http::MetricsRenderer kept;
  auto scrape = [&kept](std::vector<Http::BoardSnapshot> const& boards) {
    std::vector<Http::BoardSnapshot const*> pointers;
    pointers.reserve(boards.size());
    for (auto const& b : boards) pointers.push_back(&b);
    return std::string(kept.render(pointers));
  };
  std::vector<Http::BoardSnapshot> boards{board(0), board(7)};
  scrape(boards);
  std::vector<std::vector<Http::BoardSnapshot>> changes;
  changes.push_back(boards);
  changes.back()[1].fans[0].label = "renamed";
  changes.push_back(boards);
  changes.back()[0].fans.pop_back();
  changes.push_back(boards);
  changes.back()[0].sensors[0].input = 1;
  changes.push_back(boards);
  changes.back()[1].leds[0].hasRed = true;  // a sample more, no label changed
  changes.push_back({board(3)});
  changes.push_back(boards);
  for (auto& change : changes) {
    change.front().time += 1;  // and values moved on
    std::string const text = scrape(change);
    EXPECT_EQ(text, Http::metricsText(change));
  }
  EXPECT_NE(Http::metricsText(changes[0]).find("label=\"renamed\""), std::string::npos);
}

}  // namespace
