// sb820-soak: the churn soak. It generates random valid boards and timelines
// (ChurnScenario), runs each on sb820-sim with its event log on a pipe,
// checks the log's invariants as it streams (LogChecker), watches the
// simulator's memory and its standard error (a sanitizer report fails the
// run), and reports what was simulated. Exit status 0 when every run kept
// every invariant, 1 otherwise, 2 for bad usage.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/soak/ChurnScenario.h"
#include "tools/soak/LogChecker.h"

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX asks the program to declare it

namespace {

using Json = nlohmann::json;

struct Options {
  std::string sim;
  unsigned runs = 4;
  double days = 0.25;
  std::uint64_t seed = 1;
  double eventsPerHour = 120;
  double busFaultRate = 0.01;
  bool memoryCheck = true;
  std::string keep;  // folder for the scenarios of failed runs
};

struct RunResult {
  Soak::Totals totals;
  std::vector<std::string> unexpectedErrors;  // the first few, as the log gave them
  std::vector<Soak::Violation> violations;
  std::size_t events = 0;
  long rssFirstKb = 0, rssLastKb = 0;
};

// Resident memory in kB from the process's status file; atol skips the blanks after the 6
// characters of the label and stops at the unit. The result is 0 when the file or the line is
// absent, as for a process that has already ended.
long residentKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

std::string readAll(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The agent's error lines, the expected ones (which the churn's board asks
// for) named apart from the rest: "2520 agent errors, all expected (2300
// thrown by faulted accesses, 220 speeds out of range)".
std::string errorsText(Soak::Totals const& t) {
  std::ostringstream s;
  s << t.errors << " agent errors";
  if (t.errors == 0) return s.str();
  std::uint64_t const unexpected = t.unexpectedErrors();
  s << (unexpected == 0 ? ", all expected (" : ": " + std::to_string(t.errors - unexpected) + " expected (")
    << t.faultErrors << " thrown by faulted accesses, " << t.rangeErrors << " speeds out of range)";
  if (unexpected > 0) s << ", " << unexpected << " unexpected";
  return s.str();
}

RunResult runOnce(Options const& o, std::uint64_t seed, std::filesystem::path const& dir) {
  RunResult result;
  Soak::ChurnOptions churn;
  churn.until = o.days * 86400.0;
  churn.eventsPerHour = o.eventsPerHour;
  churn.busFaultRate = o.busFaultRate;
  std::string const text = Soak::churnScenario(seed, churn);
  Sim::Scenario const scenario = Sim::parseScenario(text, "churn seed " + std::to_string(seed));
  result.events = scenario.events.size();
  std::string const scenarioPath = (dir / ("churn-" + std::to_string(seed) + ".json")).string();
  std::string const errPath = (dir / ("churn-" + std::to_string(seed) + ".stderr")).string();
  std::ofstream(scenarioPath, std::ios::binary) << text;

  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("cannot make a pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> args = {o.sim, scenarioPath, "--log", "-", "--quiet"};
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int const spawned = posix_spawn(&pid, o.sim.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    throw std::runtime_error("cannot run " + o.sim);
  }

  Soak::LogChecker checker(scenario);
  std::vector<long> rss;
  FILE* log = fdopen(fds[0], "r");
  char* buffer = nullptr;
  std::size_t capacity = 0;
  std::uint64_t n = 0;
  for (ssize_t len = 0; (len = getline(&buffer, &capacity, log)) > 0;) {
    try {
      checker.line(Json::parse(buffer, buffer + len));
    } catch (Json::exception const& e) {
      result.violations.push_back({0, std::string("unreadable log line: ") + e.what()});
      break;
    }
    if (++n % 20000 == 0) rss.push_back(residentKb(pid));
  }
  std::free(buffer);
  fclose(log);
  int status = 0;
  waitpid(pid, &status, 0);
  checker.end(scenario.until);
  result.totals = checker.totals();
  result.unexpectedErrors = checker.unexpectedErrors();
  result.violations.insert(result.violations.end(), checker.violations().begin(), checker.violations().end());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    result.violations.push_back({scenario.until, "sb820-sim ended with status " + std::to_string(status)});
  }
  std::string const err = readAll(errPath);
  if (err.find("Sanitizer") != std::string::npos || err.find("runtime error:") != std::string::npos) {
    result.violations.push_back({scenario.until, "sanitizer report:\n" + err.substr(0, 4000)});
  }
  // Memory flat: after the first tenth (start-up, caches), the second half
  // of the run uses no more than the first half, give or take 10 % and 4 MB.
  if (rss.size() >= 20) {
    std::size_t const skip = rss.size() / 10, mid = skip + (rss.size() - skip) / 2;
    long const early =
        *std::max_element(rss.begin() + static_cast<long>(skip), rss.begin() + static_cast<long>(mid));
    long const late = *std::max_element(rss.begin() + static_cast<long>(mid), rss.end());
    result.rssFirstKb = early;
    result.rssLastKb = late;
    if (o.memoryCheck && late > early + early / 10 + 4096) {
      result.violations.push_back({scenario.until, "memory grew from " + std::to_string(early) + " kB to " +
                                                       std::to_string(late) + " kB"});
    }
  }
  if (result.violations.empty() || o.keep.empty()) {
    std::filesystem::remove(scenarioPath);
  } else {
    std::filesystem::create_directories(o.keep);
    std::filesystem::copy_file(scenarioPath,
                               std::filesystem::path(o.keep) / std::filesystem::path(scenarioPath).filename(),
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(scenarioPath);
  }
  std::filesystem::remove(errPath);
  return result;
}

int soak(int argc, char** argv) {
  // A line as soon as it is written, also into a pipe or a CI log: a run
  // takes a while, and block buffering held every line back until the end.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Options o;
  CLI::App app{"sb820-soak: churn soak of sb820-sim and the agent, with the event log's invariants checked"};
  app.add_option("--sim", o.sim, "the simulator (default: sb820-sim beside this program)");
  app.add_option("--runs", o.runs, "number of runs, each a new random board and timeline")
      ->check(CLI::Range(1u, 100000u));
  app.add_option("--days", o.days, "simulated days per run")->check(CLI::Range(0.0001, 365.0));
  app.add_option("--seed", o.seed, "seed of the first run; run k uses seed + k");
  app.add_option("--events-per-hour", o.eventsPerHour, "timeline density")->check(CLI::Range(0.1, 36000.0));
  app.add_option("--bus-fault-rate", o.busFaultRate, "share of accesses faulted throughout")
      ->check(CLI::Range(0.0, 1.0));
  app.add_flag("!--no-memory-check", o.memoryCheck,
               "do not require flat memory (sanitizer builds cache freed memory)");
  app.add_option("--keep", o.keep, "folder to keep the scenarios of failed runs in");
  CLI11_PARSE(app, argc, argv);
  if (o.sim.empty()) o.sim = (std::filesystem::path(argv[0]).parent_path() / "sb820-sim").string();

  std::error_code ec;
  std::filesystem::path const dir =
      std::filesystem::temp_directory_path(ec) / ("sb820-soak-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir, ec);
  Soak::Totals all;
  std::size_t events = 0, failed = 0;
  for (unsigned k = 0; k < o.runs; ++k) {
    std::uint64_t const seed = o.seed + k;
    RunResult r;
    try {
      r = runOnce(o, seed, dir);
    } catch (std::exception const& e) {
      std::cerr << "sb820-soak: " << e.what() << '\n';
      return 1;
    }
    all.add(r.totals);
    events += r.events;
    std::cout << "run " << k + 1 << " (seed " << seed << "): " << r.totals.actions << " events, "
              << r.totals.accesses << " accesses (" << r.totals.faulted << " faulted), "
              << errorsText(r.totals) << ", memory " << r.rssFirstKb << " -> " << r.rssLastKb << " kB: "
              << (r.violations.empty() ? "ok" : std::to_string(r.violations.size()) + " violations") << '\n';
    for (std::size_t i = 0; i < r.violations.size() && i < 10; ++i) {
      std::cout << "  at " << r.violations[i].t << " s: " << r.violations[i].what << '\n';
    }
    for (auto const& e : r.unexpectedErrors) std::cout << "  unexpected agent error: " << e << '\n';
    if (!r.violations.empty()) ++failed;
  }
  std::filesystem::remove_all(dir, ec);
  std::cout << "sb820-soak: " << o.runs << " runs, " << o.runs * o.days << " simulated days, " << all.actions
            << " of " << events << " timeline events applied, " << all.lines << " log lines, " << all.accesses
            << " register accesses, " << all.faulted << " bus faults injected, " << errorsText(all) << ", "
            << all.fanPolls << " fan polls, " << all.sensorReads << " sensor readings; " << failed
            << " runs failed\n";
  return failed == 0 ? 0 : 1;
}

}  // namespace

// Anything that escapes (out of memory, a folder that cannot be listed) ends
// the program with a message and a nonzero status instead of an abort.
int main(int argc, char** argv) {
  try {
    return soak(argc, argv);
  } catch (std::exception const& e) {
    std::cerr << "sb820-soak: " << e.what() << '\n';
  } catch (...) {
    std::cerr << "sb820-soak: unexpected error\n";
  }
  return 1;
}
