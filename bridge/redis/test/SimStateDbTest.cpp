// sb820-sim --state-db end to end, on the wall clock against a real
// redis-server: a client's speed request changes the fan's PWM duty within
// one poll, and a refused value is one error line in the event log and one
// line on standard error. A rack publishes every board under its own cell
// over one link.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "bridge/redis/test/RedisServer.h"

namespace StateDbTest {
namespace {

using Json = nlohmann::json;

constexpr double kFanPoll = 2.0;    // the agent's fan poll period, seconds
constexpr unsigned kDuty1 = 0x403;  // group 1's PWM duty register

std::vector<Json> readLog(std::string const& path) {
  std::vector<Json> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
  return lines;
}

// Starts sb820-sim with args, its standard error into err; -1 when it cannot.
pid_t spawnSim(std::vector<std::string> args, std::string const& err) {
  args.insert(args.begin(), SB820_SIM);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  if (posix_spawn(&pid, SB820_SIM, &files, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&files);
  return pid;
}

TEST(SimStateDbTest, AClientsSpeedRequestDrivesTheFanAndABadOneIsOneErrorLine) {
  RedisServer server;
  Client client(server.socket());
  std::string const dir = std::filesystem::path(server.socket()).parent_path();
  std::string const scenario = dir + "/board.json", log = dir + "/events.jsonl", err = dir + "/stderr.txt";
  std::ofstream(scenario) << R"({"fans": [{"id": 1, "group": 1, "speed": 40}], "until": 7})";

  pid_t const pid =
      spawnSim({"--realtime", "--quiet", "--log", log, "--state-db", server.address(), scenario}, err);
  ASSERT_GT(pid, 0);

  // The fan settled at its first request (the first poll has measured it
  // below the full speed of the spin-up).
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  auto const settled = [&] {
    auto const speed = client.hash("SB820_FAN_STATE|0|1")["speed"];
    return !speed.empty() && speed != "0" && speed != "100";
  };
  while (!settled() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  client.hset("SB820_FAN_CONFIG|0|1", "speed", "90");
  // The board reads a key's current value when told of a change: two writes
  // in quick succession would be seen as the last one alone.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  client.hset("SB820_FAN_CONFIG|0|1", "speed", "fast");
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  double applied = -1;
  int dutyBefore = -1;
  double firstWriteAfter = -1;
  int dutyAfter = -1;
  std::vector<Json> errors;
  for (auto const& line : readLog(log)) {
    if (line["ev"] == "stateDb" && line["field"] == "speed" && line["value"] == "90") applied = line["t"];
    if (line["ev"] == "error") errors.push_back(line);
    if (line["ev"] == "write" && line["offset"] == kDuty1) {
      if (applied < 0) {
        dutyBefore = line["value"];
      } else if (firstWriteAfter < 0) {
        firstWriteAfter = line["t"];
        dutyAfter = line["value"];
      }
    }
  }
  ASSERT_GE(applied, 0) << "the request never reached the board; state "
                        << Json(client.hash("SB820_FAN_STATE|0|1")).dump();
  ASSERT_GE(firstWriteAfter, 0) << "no duty written after the request";
  EXPECT_LE(firstWriteAfter - applied, kFanPoll + 0.1);
  EXPECT_GT(dutyAfter, dutyBefore);

  ASSERT_EQ(errors.size(), 1u);
  std::string const msg = errors[0]["msg"];
  EXPECT_NE(msg.find("SB820_FAN_CONFIG|0|1 field \"speed\" value \"fast\""), std::string::npos) << msg;
  std::ifstream errIn(err);
  std::string const errText((std::istreambuf_iterator<char>(errIn)), std::istreambuf_iterator<char>());
  EXPECT_EQ(errText, "sb820-sim: " + msg + "\n");
  EXPECT_EQ(client.hash("SB820_FAN_CONFIG|0|1")["speed"],
            "90");  // the refused value replaced by the record's
}

TEST(SimStateDbTest, EveryBoardOfARackPublishesUnderItsCellOverOneLink) {
  RedisServer server;
  std::string const dir = std::filesystem::path(server.socket()).parent_path();
  std::string const scenario = dir + "/board.json", log = dir + "/events.jsonl", err = dir + "/stderr.txt";
  std::ofstream(scenario) << R"({"cell": 4, "fans": [{"id": 1, "group": 1, "speed": 40}], "until": 9})";
  long long idBefore = 0;
  {
    Client client(server.socket());
    client.hset("SB820_FAN_CONFIG|5|1", "speed", "90");  // the server's value wins over the scenario's
    idBefore = client.integer({"CLIENT", "ID"});
  }
  pid_t const pid =
      spawnSim({"--quiet", "--boards", "3", "--log", log, "--state-db", server.address(), scenario}, err);
  ASSERT_GT(pid, 0);
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  Client client(server.socket());
  // One connection for commands and one for notifications.
  EXPECT_EQ(client.integer({"CLIENT", "ID"}) - idBefore - 1, 2) << "one link for the three boards";
  std::map<unsigned, int> lastDuty;
  for (auto const& line : readLog(log)) {
    if (line["ev"] == "write" && line["offset"] == kDuty1) lastDuty[line["cell"]] = line["value"];
  }
  for (unsigned cell : {4u, 5u, 6u}) {
    std::string const key = "SB820_FAN_STATE|" + std::to_string(cell) + "|1";
    EXPECT_FALSE(client.hash(key)["speed"].empty()) << key;
    EXPECT_EQ(client.hash("SB820_FAN_CONFIG|" + std::to_string(cell) + "|1")["speed"],
              cell == 5 ? "90" : "40");
  }
  EXPECT_GT(lastDuty[5], lastDuty[4]) << "cell 5 runs at the server's 90 %";
  EXPECT_EQ(lastDuty[6], lastDuty[4]);
}

}  // namespace
}  // namespace StateDbTest
