// What a stream's log tail keeps: the last lines of each kind, so that a
// rare line outlives the register traffic written after it, merged back in
// the order the lines came.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/http/LogTail.h"

namespace {

using Http::LogTail;

std::string line(char const* ev, std::size_t n) {
  return R"({"cell":0,"line":{"t":)" + std::to_string(n) + R"(,"ev":")" + ev + R"(","n":)" +
         std::to_string(n) + "}}";
}

TEST(LogTail, EachKindKeepsItsOwnLastLinesInTheOrderTheyCame) {
  LogTail tail;
  tail.add(line("mount", 0));
  tail.add(line("warning", 1));
  std::size_t n = 2;
  // Far more register traffic and status than either tail holds, with one
  // action among it.
  for (std::size_t i = 0; i < 3 * LogTail::kLinesPerKind; ++i) {
    tail.add(line(i % 2 ? "read" : "status", n++));
    if (i == 10) tail.add(line("action", n++));
  }
  tail.add(line("write", n++));
  std::vector<std::string> const kept = tail.lines();
  ASSERT_EQ(kept.size(), 2 * LogTail::kLinesPerKind + 3);
  EXPECT_EQ(kept[0], line("mount", 0));
  EXPECT_EQ(kept[1], line("warning", 1));
  EXPECT_EQ(kept[2], line("action", 13));
  EXPECT_EQ(kept.back(), line("write", n - 1));
  auto const order = [](std::string const& k) { return std::stoul(k.substr(k.find("\"n\":") + 4)); };
  for (std::size_t i = 1; i < kept.size(); ++i) EXPECT_LT(order(kept[i - 1]), order(kept[i])) << kept[i];
}

// The kinds a line is told by; one with no "ev" at all (not an event-log
// line) is kept with the rare ones.
TEST(LogTail, KindsAreToldByTheirEv) {
  struct Case {
    char const* ev;
    bool registers;
  };
  for (Case const c : {Case{"read", true}, Case{"write", true}, Case{"aux", true}, Case{"status", false},
                       Case{"led", false}, Case{"trace", false}, Case{"error", false}}) {
    LogTail tail;
    tail.add(line(c.ev, 0));
    for (std::size_t i = 1; i <= LogTail::kLinesPerKind; ++i) tail.add(line("read", i));
    EXPECT_EQ(tail.lines().front() == line(c.ev, 0), !c.registers) << c.ev;
  }
  LogTail tail;
  tail.add(R"({"cell":null,"line":{"n":0}})");
  for (std::size_t i = 1; i <= LogTail::kLinesPerKind; ++i) tail.add(line("status", i));
  EXPECT_EQ(tail.lines().front(), R"({"cell":null,"line":{"n":0}})");
}

}  // namespace
