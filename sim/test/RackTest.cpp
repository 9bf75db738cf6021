// sb820-sim --boards: a rack of copies of one board in consecutive cells on
// one loop. Each board's lines carry its cell, and board 0 of a rack is
// line for line the board a single run has (its "board" line naming the cell
// once, after "ev"); each board draws its own bus faults; the summary puts the worst fans
// and sensors of the rack first; the poll table is the first board's; the
// built-in demo runs without its plot.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "sim/test/RunSim.h"

namespace {

using Json = nlohmann::json;
using SimTest::logLines;
using SimTest::runSim;

std::string const kDemo = SB820_EXAMPLES_DIR "/demo.json";

TEST(SimRack, EveryBoardLogsUnderItsCellAndBoardZeroIsTheSingleBoard) {
  auto const single = runSim({kDemo, "--until", "30", "--log", "-", "--quiet"});
  auto const rack = runSim({kDemo, "--until", "30", "--log", "-", "--quiet", "--boards", "3"});
  ASSERT_EQ(single.status, 0) << single.err;
  ASSERT_EQ(rack.status, 0) << rack.err;
  std::map<unsigned, std::vector<Json>> byCell;
  for (Json line : logLines(rack.out)) {
    ASSERT_TRUE(line.contains("cell")) << line.dump();
    unsigned const cell = line["cell"];
    line.erase("cell");
    byCell[cell].push_back(line);
  }
  ASSERT_EQ(byCell.size(), 3u);
  EXPECT_EQ(byCell.begin()->first, 0u);
  EXPECT_EQ(byCell.rbegin()->first, 2u);
  std::vector<Json> singleLines = logLines(single.out);
  ASSERT_FALSE(singleLines.empty());
  EXPECT_EQ(singleLines[0]["cell"], 0) << "a single board's board line names its cell";
  singleLines[0].erase("cell");
  EXPECT_EQ(byCell[0], singleLines) << "same seed, same board, same lines";
  for (unsigned cell : {1u, 2u}) {
    EXPECT_EQ(byCell[cell].size(), byCell[0].size()) << "the same agent at work in cell " << cell;
    EXPECT_EQ(byCell[cell][0]["ev"], "board");
    EXPECT_EQ(byCell[cell][0]["seed"], byCell[0][0]["seed"].get<unsigned>() + cell) << "its own tach seed";
    EXPECT_EQ(byCell[cell][1]["path"], "hardware/cell/" + std::to_string(cell) + "/sb820/config");
    EXPECT_NE(byCell[cell], byCell[0]) << "each board has its own tach noise";
  }
  // The cell stands right after "ev", once; single-board lines have none but the board line's.
  EXPECT_EQ(rack.out.rfind("{\"t\":0.0,\"ev\":\"board\",\"cell\":0,\"source\":", 0), 0u)
      << rack.out.substr(0, 80);
  EXPECT_EQ(single.out.find("\"cell\"", single.out.find('\n')), std::string::npos);
}

// The lines of a section of the summary that starts with `title`, heading included.
std::vector<std::string> section(std::string const& out, std::string const& title) {
  std::vector<std::string> lines;
  auto at = out.find("  " + title + "\n");
  if (at == std::string::npos) return lines;
  std::istringstream in(out.substr(out.find('\n', at) + 1));
  for (std::string line; std::getline(in, line) && !line.empty();) lines.push_back(line);
  return lines;
}

TEST(SimRack, SummaryPutsTheWorstFansAndSensorsFirst) {
  // The demo stalls fan 3 at 40 s; by 50 s every board has reported it.
  auto const r = runSim({kDemo, "--until", "50", "--boards", "4"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("cells 0 to 3"), std::string::npos) << r.out;
  auto const worstFans = section(r.out, "worst fans");
  ASSERT_EQ(worstFans.size(), 6u) << r.out;
  for (std::size_t row = 1; row <= 4; ++row) {
    EXPECT_NE(worstFans[row].find("fan 3"), std::string::npos) << worstFans[row];
    EXPECT_NE(worstFans[row].find("FAILED"), std::string::npos) << worstFans[row];
  }
  EXPECT_NE(worstFans[5].find("working"), std::string::npos) << worstFans[5];
  // Totals: 16 fans, 4 of them failed; 12 sensors, all plausible, which one line says.
  std::istringstream totals(r.out.substr(r.out.find('\n', r.out.find("boards  fans")) + 1));
  std::vector<int> counts(10);
  for (int& n : counts) totals >> n;
  EXPECT_EQ(counts, (std::vector<int>{4, 16, 12, 0, 4, 12, 12, 0, 0, 0})) << r.out;
  EXPECT_TRUE(section(r.out, "worst sensors").empty()) << r.out;
  EXPECT_NE(r.out.find("\n  all 12 sensors plausible\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("events applied: 24 of 68"), std::string::npos)
      << "6 of 17 events by 50 s, on each board";

  // Before the stall all is well on every board: no list of the worst at all.
  auto const well = runSim({kDemo, "--until", "30", "--boards", "2"});
  ASSERT_EQ(well.status, 0) << well.err;
  EXPECT_NE(well.out.find("\n  all 8 fans working\n\n  all 6 sensors plausible\n"), std::string::npos)
      << well.out;
  EXPECT_EQ(well.out.find("worst"), std::string::npos) << well.out;
}

// A failed sensor comes first, then the hottest of the plausible ones.
TEST(SimRack, WorstSensorsFailedFirstThenTheHottest) {
  auto const path = SimTest::writeScenario("rack-sensors.json", R"({"until": 12,
      "sensors": [{"input": 0, "load": 5}, {"input": 1, "load": 10}, {"input": 2, "load": 5}],
      "events": [{"at": 2, "fault": {"sensor": 2, "kind": "short"}}]})");
  auto const r = runSim({path, "--boards", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto const worst = section(r.out, "worst sensors");
  ASSERT_EQ(worst.size(), 6u) << r.out;
  for (std::size_t row : {1u, 2u}) EXPECT_NE(worst[row].find("input 2"), std::string::npos) << r.out;
  for (std::size_t row : {1u, 2u}) EXPECT_NE(worst[row].find("FAILED"), std::string::npos) << r.out;
  for (std::size_t row : {3u, 4u}) EXPECT_NE(worst[row].find("input 1"), std::string::npos) << r.out;
}

TEST(SimRack, EveryBoardDrawsItsOwnBusFaults) {
  // Half of all reads fail, drawn from the seed: board 0 as a single board, the others their own way.
  auto const path = SimTest::writeScenario("rack-faults.json", R"({"until": 30,
      "fans": [{"id": 1, "group": 1}], "busFaults": [{"kind": "fail", "access": "read", "rate": 0.5}]})");
  auto const single = runSim({path, "--log", "-"});
  auto const rack = runSim({path, "--log", "-", "--boards", "2"});
  ASSERT_EQ(single.status, 0) << single.err;
  ASSERT_EQ(rack.status, 0) << rack.err;
  std::map<unsigned, std::vector<bool>> faulted;
  for (Json const& line : logLines(rack.out)) {
    if (line["ev"] == "read") faulted[line["cell"]].push_back(line.contains("fault"));
  }
  std::vector<bool> alone;
  for (Json const& line : logLines(single.out)) {
    if (line["ev"] == "read") alone.push_back(line.contains("fault"));
  }
  EXPECT_EQ(faulted[0], alone);
  EXPECT_NE(faulted[1], alone);
  auto const injected = [](std::string const& out) {
    auto const at = out.find("bus faults injected: ");
    return at == std::string::npos ? -1 : std::stol(out.substr(at + 21));
  };
  auto const count = [](std::vector<bool> const& v) {
    return static_cast<long>(std::count(v.begin(), v.end(), true));
  };
  EXPECT_EQ(injected(single.err), count(alone));  // the summary, beside a log on standard output
  EXPECT_EQ(injected(rack.err), count(faulted[0]) + count(faulted[1])) << "the rack's count";
}

TEST(SimRack, PollTableFollowsTheFirstBoard) {
  std::string const single = SimTest::tempPath("single.csv"), rack = SimTest::tempPath("rack.csv");
  auto const one = runSim({kDemo, "--until", "20", "--quiet", "--csv", single});
  auto const three = runSim({kDemo, "--until", "20", "--quiet", "--csv", rack, "--boards", "3"});
  ASSERT_EQ(one.status, 0) << one.err;
  ASSERT_EQ(three.status, 0) << three.err;
  EXPECT_GT(SimTest::readAll(single).size(), 1000u);
  EXPECT_EQ(SimTest::readAll(rack), SimTest::readAll(single));
}

TEST(SimRack, BuiltInDemoRunsWithoutItsPlot) {
  std::string const dir = SimTest::tempPath("noplot");
  std::filesystem::create_directories(dir);
  auto const r = runSim({"--until", "5", "--no-plot"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir + "/sb820-demo.png"));
  EXPECT_EQ(r.out.find("plot:"), std::string::npos) << r.out;
}

}  // namespace
