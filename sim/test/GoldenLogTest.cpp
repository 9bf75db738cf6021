// The event log of fixed runs, byte for byte against the logs stored beside
// this test (sim/test/golden/): every access, trace, status call and mount of
// the demo board and of the register-chip example, with every trace level on.
// Work on the framework's or the agent's internals must leave them exactly as
// they are; a change of behaviour that is meant shows up here and the stored
// log is then written anew with the same command line (scripts/golden-logs.sh).
#include <gtest/gtest.h>

#include <sstream>

#include "sim/test/RunSim.h"

namespace {

struct GoldenRun {
  char const* name;
  std::vector<std::string> scenario;  // none: the built-in demo board
  char const* golden;
};

// The first line in which the two logs differ, for the failure message.
std::string firstDifference(std::string const& want, std::string const& got) {
  std::istringstream a(want);
  std::istringstream b(got);
  std::string la;
  std::string lb;
  for (int n = 1;; ++n) {
    bool const ha = static_cast<bool>(std::getline(a, la));
    bool const hb = static_cast<bool>(std::getline(b, lb));
    if (!ha && !hb) return "the logs differ only in their line ends";
    if (ha != hb || la != lb) {
      return "line " + std::to_string(n) + ":\n  stored: " + (ha ? la : "(end)") +
             "\n  now:    " + (hb ? lb : "(end)");
    }
  }
}

TEST(GoldenLog, FixedRunsWriteTheStoredEventLogs) {
  GoldenRun const runs[] = {
      {"demo board", {}, "demo-trace.jsonl"},
      {"register chip example", {SB820_EXAMPLES_DIR "/registers.json"}, "registers-trace.jsonl"},
  };
  for (auto const& run : runs) {
    SCOPED_TRACE(run.name);
    std::string const log = SimTest::tempPath(run.golden);
    std::vector<std::string> args = run.scenario;
    args.insert(args.end(), {"--quiet", "--trace", "Sb820Agent/0-9", "--log", log});
    auto const r = SimTest::runSim(args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string const want = SimTest::readAll(SB820_GOLDEN_DIR "/" + std::string(run.golden));
    ASSERT_FALSE(want.empty()) << "no stored log " << run.golden;
    // The board line names the scenario file as given, which is where this
    // checkout happens to be: the stored logs name it from the repository.
    std::string got = SimTest::readAll(log);
    std::string const where = "\"source\":\"" SB820_EXAMPLES_DIR "/";
    if (auto const at = got.find(where); at != std::string::npos) {
      got.replace(at, where.size(), R"("source":"examples/)");
    }
    EXPECT_TRUE(got == want) << firstDifference(want, got);
  }
}

}  // namespace
