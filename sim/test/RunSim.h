// Test helper: runs the built sb820-sim (SB820_SIM_PATH) with arguments and
// collects its exit status, standard output and standard error; writes
// scenario files into the test's temporary folder.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace SimTest {

// The event log, one JSON object per line.
inline std::vector<nlohmann::json> logLines(std::string const& text) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

// The lines of one kind ("ev"), in order.
inline std::vector<nlohmann::json> linesOf(std::vector<nlohmann::json> const& lines, char const* ev) {
  std::vector<nlohmann::json> out;
  for (auto const& l : lines) {
    if (l["ev"] == ev) out.push_back(l);
  }
  return out;
}

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string readAll(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A path in the temporary folder of this test process (ctest runs tests in
// parallel processes, each with its own files).
inline std::string tempPath(std::string const& name) {
  return testing::TempDir() + "sb820sim-" + std::to_string(getpid()) + "-" + name;
}

inline std::string writeScenario(std::string const& name, std::string const& text) {
  std::string path = tempPath(name);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Starts the built sb820-sim with arguments, its standard error into the
// file err and its standard output into the file out ("" leaves descriptor 1
// closed); returns its process id, or -1.
inline pid_t startSim(std::vector<std::string> const& args, std::string const& out, std::string const& err,
                      std::string const& workDir = testing::TempDir()) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out.empty()) {
    posix_spawn_file_actions_addclose(&actions, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
  std::vector<std::string> argv = {SB820_SIM_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargs;
  cargs.reserve(argv.size() + 1);
  for (auto& a : argv) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  pid_t pid = 0;
  bool const started = posix_spawn(&pid, SB820_SIM_PATH, &actions, nullptr, cargs.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  return started ? pid : -1;
}

// Waits for the process; its exit status, or 128 + the signal that killed it.
inline int waitSim(pid_t pid) {
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline Result runSim(std::vector<std::string> const& args, std::string const& workDir = testing::TempDir()) {
  std::string const out = tempPath("stdout.txt");
  std::string const err = tempPath("stderr.txt");
  Result r;
  r.status = waitSim(startSim(args, out, err, workDir));
  r.out = readAll(out);
  r.err = readAll(err);
  return r;
}

}  // namespace SimTest
