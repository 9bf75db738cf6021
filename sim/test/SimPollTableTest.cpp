// sb820-sim end to end: the poll-time table (--csv), one row per time the
// agent published a status, and a table that cannot be written.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "sim/test/RunSim.h"

namespace {

using SimTest::runSim;
using SimTest::writeScenario;

// The table's rows, as cells; the heading first.
std::vector<std::vector<std::string>> csvRows(std::string const& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cells;
    std::istringstream c(line);
    for (std::string cell; std::getline(c, cell, ',');) cells.push_back(cell);
    if (!line.empty() && line.back() == ',') cells.emplace_back("");
    rows.push_back(cells);
  }
  return rows;
}

TEST(SimReport, CsvHasOneRowPerPollTime) {
  // Sensors poll every second from 1 s, fans every 2 s; leaving diagnostics
  // at 4.5 s polls the fan at once and every 2 s from then.
  auto const path = writeScenario("csv.json", R"({"until": 8,
    "fans": [{"id": 1, "group": 1, "speed": 20}], "sensors": [{"input": 0}],
    "leds": [{"name": "st", "red": 1280}],
    "events": [{"at": 2.5, "light": {"led": "st", "redLit": true}},
               {"at": 3, "opMode": "diagsMode"}, {"at": 4.5, "opMode": "normalMode"}]})");
  std::string const csv = SimTest::tempPath("table.csv");
  auto const r = runSim({path, "--quiet", "--csv", csv});
  ASSERT_EQ(r.status, 0) << r.err;
  auto const rows = csvRows(SimTest::readAll(csv));
  ASSERT_GE(rows.size(), 2u);
  std::vector<std::string> const heading = {
      "t",           "fan1.request",  "fan1.target",         "fan1.duty",      "fan1.rpm", "fan1.speed",
      "fan1.health", "sensor0.board", "sensor0.temperature", "sensor0.health", "led.st"};
  EXPECT_EQ(rows[0], heading);
  std::vector<std::string> times;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), heading.size()) << i;
    times.push_back(rows[i][0]);
  }
  EXPECT_EQ(times, (std::vector<std::string>{"1", "2", "3", "4", "4.5", "5", "6", "6.5", "7", "8"}));
  auto const& at2 = rows[2];
  EXPECT_EQ(at2[1], "20");
  EXPECT_EQ(at2[2], "100") << "a request below 30 % targets full speed";
  EXPECT_EQ(at2[6], "1") << "the fan's health as published";
  EXPECT_EQ(at2[10], "dark");
  EXPECT_EQ(rows[3][10], "red") << "lit at 2.5 s";
  EXPECT_EQ(rows[1][5], "") << "no speed published before the first fan poll";
  EXPECT_EQ(rows[1][9], "1");
}

TEST(SimReport, CsvThatCannotBeWrittenStopsTheRun) {
  auto const r = runSim({"--quiet", "--csv", "/nonexistent-dir/table.csv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("sb820-sim: cannot write the table to /nonexistent-dir/table.csv: "),
            std::string::npos)
      << r.err;
}

}  // namespace
