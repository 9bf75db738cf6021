// How a run of sb820-sim ends when it is not left to finish: SIGINT, SIGTERM
// and SIGHUP end it in order (summary and the whole event log) with 128 + the
// signal as its status; a standard output that is closed or cannot take the
// summary is an error, not a silent loss; so is a log whose reader leaves.
#include <signal.h>  // NOLINT(modernize-deprecated-headers): kill() is POSIX, not in <csignal>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "sim/test/RunSim.h"

namespace {

using namespace SimTest;

// Whether process pid catches signal s yet (its handlers are installed).
bool catches(pid_t pid, int s) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (s - 1)) & 1U;
  }
  return false;
}

std::string const kBoard =
    R"({"chip": "registers", "fans": [{"id": 1, "group": 1}], "sensors": [{"input": 0}]})";

TEST(SimEnd, SignalsEndARunInOrderWithTheirOwnStatus) {
  std::string const scenario = writeScenario("board.json", kBoard);
  for (int const s : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(s));
    std::string const log = tempPath("signal-log.jsonl");
    std::string const out = tempPath("signal-out.txt");
    std::string const err = tempPath("signal-err.txt");
    pid_t const pid = startSim(
        {scenario, "--realtime", "--until", "inf", "--log", log, "--trace", "Sb820Agent/9"}, out, err);
    ASSERT_GT(pid, 0);
    // The run is under way once its handlers are in place; a bounded wait.
    for (int i = 0; i < 1000 && !catches(pid, s); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(catches(pid, s)) << readAll(err);
    kill(pid, s);
    EXPECT_EQ(waitSim(pid), 128 + s) << readAll(err);
    EXPECT_NE(readAll(out).find("(interrupted)"), std::string::npos) << readAll(out);
    EXPECT_NE(readAll(out).find("agent callback errors: 0"), std::string::npos) << readAll(out);
    // The whole log: every line complete, the agent's start among them.
    std::string const text = readAll(log);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    auto const lines = logLines(text);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](auto const& l) { return l["ev"] == "mount"; }));
  }
}

TEST(SimEnd, AStandardOutputThatCannotTakeTheSummaryIsAnError) {
  std::string const scenario = writeScenario("board.json", kBoard);
  std::string const err = tempPath("stdout-err.txt");
  std::string const log = tempPath("stdout-log.jsonl");
  struct Case {
    std::vector<std::string> args;
    char const* out;  // "" closed
    int status;
    char const* message;
  } const cases[] = {
      {{scenario, "--until", "4"}, "", 1, "standard output is closed"},
      {{scenario, "--until", "4", "--log", "-", "--quiet"}, "", 1, "standard output is closed"},
      {{scenario, "--until", "4"}, "/dev/full", 1, "cannot write to standard output"},
      {{scenario, "--until", "4", "--log", "-"},
       "/dev/full",
       1,
       "cannot write the event log to standard output"},
      {{scenario, "--until", "4", "--quiet", "--log", log}, "", 0, ""},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string(c.out) + " " + c.args.back());
    EXPECT_EQ(waitSim(startSim(c.args, c.out, err)), c.status);
    EXPECT_NE(readAll(err).find(c.message), std::string::npos) << readAll(err);
  }
  // Run with descriptor 1 closed, the log file did not take descriptor 1's
  // place: it holds log lines only.
  for (auto const& line : logLines(readAll(log))) EXPECT_TRUE(line.contains("ev"));
}

// Reads from fd until a whole line has come (or the writer is gone); a
// bounded wait of the reader's own.
bool readLine(int fd) {
  char c = 0;
  for (int i = 0; i < 1000000; ++i) {
    ssize_t const n = read(fd, &c, 1);
    if (n == 1 && c == '\n') return true;
    if (n == 0) return false;
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// A named pipe as the log (--log FIFO) or as standard output (--log -): the
// reader takes one line and leaves, on a run that would never end by
// itself. The run ends at its next write with status 1, a message naming
// the failure and the summary, instead of SIGPIPE's silent 141. A pipe with
// no reader yet is waited for, and that is said.
TEST(SimEnd, ALogWhoseReaderLeavesEndsTheRunWithItsSummary) {
  std::string const scenario = writeScenario("board.json", kBoard);
  std::string const fifo = tempPath("log.fifo");
  std::string const out = tempPath("pipe-out.txt");
  std::string const err = tempPath("pipe-err.txt");
  for (bool const standardOutput : {false, true}) {
    SCOPED_TRACE(standardOutput ? "--log -" : "--log FIFO");
    ::unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> args = {scenario, "--realtime", "--until",
                                     "inf",    "--log",      standardOutput ? "-" : fifo};
    int reader = -1;
    pid_t pid = -1;
    if (standardOutput) {
      // Opened first, without waiting for a writer, so that the simulator's
      // standard output opens at once.
      reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      pid = startSim(args, fifo, err);
    } else {
      pid = startSim(args, out, err);
      for (int i = 0; i < 1000 && readAll(err).find("waiting for one") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_NE(readAll(err).find("the event log " + fifo + " is a named pipe with no reader yet: waiting"),
                std::string::npos)
          << readAll(err);
      reader = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    }
    ASSERT_GT(pid, 0);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(readLine(reader));
    ::close(reader);
    EXPECT_EQ(waitSim(pid), 1) << readAll(err);
    std::string const where = standardOutput ? "standard output" : fifo;
    EXPECT_NE(
        readAll(err).find("cannot write the event log to " + where + ": Broken pipe; the run stopped at"),
        std::string::npos)
        << readAll(err);
    // The summary, where the user reads it: standard error when the log took standard output.
    EXPECT_NE(readAll(standardOutput ? err : out).find("agent callback errors: 0"), std::string::npos);
  }
  ::unlink(fifo.c_str());
}

}  // namespace
