// A real redis-server for one test: Debian's program started in a temporary
// folder, listening only on a Unix socket there, stopped by its process id.
// A second, plain client (hiredis, blocking) plays the person or tool outside.
#pragma once
#include <hiredis/hiredis.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): POSIX kill, not in <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bridge/redis/RedisArgv.h"

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX asks the program to declare it

namespace StateDbTest {

class RedisServer {
 public:
  RedisServer() {
    char pattern[] = "/tmp/sb820-redis-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("no temporary folder");
    dir_ = pattern;
    socket_ = dir_ + "/redis.sock";
    start();
  }
  ~RedisServer() {
    stop();
    std::filesystem::remove_all(dir_);
  }
  RedisServer(RedisServer const&) = delete;
  RedisServer& operator=(RedisServer const&) = delete;

  std::string const& socket() const { return socket_; }
  std::string address() const { return "unix:" + socket_; }

  void start() {
    std::vector<std::string> args = {"redis-server", "--port",    "0",
                                     "--unixsocket", socket_,     "--unixsocketperm",
                                     "700",          "--save",    "",
                                     "--appendonly", "no",        "--dir",
                                     dir_,           "--logfile", dir_ + "/redis.log"};
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "redis-server", nullptr, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("cannot start redis-server");
    }
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (redisContext* c = redisConnectUnix(socket_.c_str()); c) {
        bool const up = !c->err;
        redisFree(c);
        if (up) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("redis-server did not come up");
  }
  // Killed without warning, as a crash would be.
  void stop(int signal = SIGTERM) {
    if (pid_ <= 0) return;
    kill(pid_, signal);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    std::filesystem::remove(socket_);
  }

 private:
  std::string dir_;
  std::string socket_;
  pid_t pid_ = -1;
};

class Client {
 public:
  explicit Client(std::string const& socket) : c_(redisConnectUnix(socket.c_str())) {
    if (!c_ || c_->err) throw std::runtime_error("test client cannot connect");
  }
  ~Client() { redisFree(c_); }
  Client(Client const&) = delete;
  Client& operator=(Client const&) = delete;

  std::map<std::string, std::string> hash(std::string const& key) {
    std::map<std::string, std::string> out;
    auto* r = run({"HGETALL", key});
    for (std::size_t i = 0; r && i + 1 < r->elements; i += 2)
      out[r->element[i]->str] = r->element[i + 1]->str;
    if (r) freeReplyObject(r);
    return out;
  }
  long long integer(std::vector<std::string> const& argv) {
    auto* r = run(argv);
    long long const v = r && r->type == REDIS_REPLY_INTEGER ? r->integer : -1000;
    if (r) freeReplyObject(r);
    return v;
  }
  void hset(std::string const& key, std::string const& field, std::string const& value) {
    if (auto* r = run({"HSET", key, field, value})) freeReplyObject(r);
  }

 private:
  redisReply* run(std::vector<std::string> const& argv) {
    StateDb::RedisArgv words(argv);
    return static_cast<redisReply*>(
        redisCommandArgv(c_, words.count(), words.words.data(), words.lengths.data()));
  }
  redisContext* c_;
};

}  // namespace StateDbTest
