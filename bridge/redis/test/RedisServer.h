// A real redis-server for one test: Debian's program started in a temporary
// folder, listening on a Unix socket there (and on a loopback TCP port when
// asked), stopped by its process id. A second, plain client (hiredis,
// blocking) plays the person or tool outside.
#pragma once
#include <arpa/inet.h>
#include <hiredis/hiredis.h>
#include <netinet/in.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): POSIX kill, not in <csignal>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bridge/redis/RedisArgv.h"

// posix_spawnp() in RedisServer::start() takes this, so the server inherits the test's
// environment.
extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX asks the program to declare it

namespace StateDbTest {

// A folder of the test's own under /tmp, removed with everything in it.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    char pattern[] = "/tmp/sb820-redis-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("no temporary folder");
    path_ = pattern;
  }
  ~TemporaryFolder() { std::filesystem::remove_all(path_); }
  TemporaryFolder(TemporaryFolder const&) = delete;
  TemporaryFolder& operator=(TemporaryFolder const&) = delete;
  std::string const& path() const { return path_; }

 private:
  std::string path_;
};

// A TCP port on loopback that nothing listens on now (the kernel's choice),
// for programs that cannot be given port 0.
inline int freePort() {
  int const s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  bool const ok = s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) == 0;
  if (s >= 0) close(s);
  if (!ok) throw std::runtime_error("no free port");
  return ntohs(a.sin_port);
}

// A password made for one test run: none is written in the repository.
inline std::string madePassword() {
  std::random_device device;
  return "pw" + std::to_string(device()) + std::to_string(device());
}

// A program of the redis-server package, started with args and stopped by
// its process id; up once a connection to it succeeds.
class RedisProcess {
 public:
  RedisProcess() = default;
  ~RedisProcess() { stop(); }
  RedisProcess(RedisProcess const&) = delete;
  RedisProcess& operator=(RedisProcess const&) = delete;

  template <class Connect>
  void start(std::vector<std::string> args, Connect connect) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("cannot start " + args[0]);
    }
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (redisContext* c = connect(); c) {
        bool const up = !c->err;
        redisFree(c);
        if (up) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error(args[0] + " did not come up");
  }
  // SIGKILL is a crash; a stopped (paused) process is woken to take the signal.
  void stop(int signal = SIGTERM) {
    if (pid_ <= 0) return;
    kill(pid_, signal);
    kill(pid_, SIGCONT);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Frozen as a hung server would be, and thawed.
  void pause() const { kill(pid_, SIGSTOP); }
  void resume() const { kill(pid_, SIGCONT); }
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

class RedisServer {
 public:
  // args are added to the command line (e.g. "--requirepass", PASSWORD);
  // port (when not 0) is a loopback TCP port it listens on too, IPv4 and,
  // where the machine has it, IPv6.
  explicit RedisServer(std::vector<std::string> args = {}, int port = 0)
      : socket_(dir_.path() + "/redis.sock"), args_(std::move(args)), port_(port) {
    start();
  }
  ~RedisServer() { stop(); }
  RedisServer(RedisServer const&) = delete;
  RedisServer& operator=(RedisServer const&) = delete;

  std::string const& socket() const { return socket_; }
  std::string address() const { return "unix:" + socket_; }
  std::string const& dir() const { return dir_.path(); }
  int port() const { return port_; }

  void start() {
    std::vector<std::string> args = {"redis-server", "--port",    std::to_string(port_),
                                     "--unixsocket", socket_,     "--unixsocketperm",
                                     "700",          "--save",    "",
                                     "--appendonly", "no",        "--dir",
                                     dir_.path(),    "--logfile", dir_.path() + "/redis.log"};
    if (port_ != 0) args.insert(args.end(), {"--bind", "127.0.0.1", "-::1"});
    args.insert(args.end(), args_.begin(), args_.end());
    process_.start(args, [this] { return redisConnectUnix(socket_.c_str()); });
  }
  void stop(int signal = SIGTERM) {
    process_.stop(signal);
    std::filesystem::remove(socket_);
  }
  void pause() const { process_.pause(); }
  void resume() const { process_.resume(); }

 private:
  TemporaryFolder dir_;
  std::string socket_;
  std::vector<std::string> args_;
  int port_;
  RedisProcess process_;
};

class Client {
 public:
  // On the server's Unix socket, or on 127.0.0.1:port; auth, when given, is AUTH's arguments.
  explicit Client(std::string const& socket, std::vector<std::string> const& auth = {})
      : c_(redisConnectUnix(socket.c_str())) {
    ready(auth);
  }
  explicit Client(int port, std::vector<std::string> const& auth = {}) : c_(redisConnect("127.0.0.1", port)) {
    ready(auth);
  }
  ~Client() { redisFree(c_); }
  Client(Client const&) = delete;
  Client& operator=(Client const&) = delete;

  std::map<std::string, std::string> hash(std::string const& key) { return pairs({"HGETALL", key}); }
  // A flat array of names and values (HGETALL, SENTINEL MASTER) as a map.
  std::map<std::string, std::string> pairs(std::vector<std::string> const& argv) {
    std::map<std::string, std::string> out;
    auto* r = run(argv);
    auto const text = [](redisReply const* e) {
      return e->str ? std::string(e->str, e->len) : std::string();
    };
    for (std::size_t i = 0; r && r->type == REDIS_REPLY_ARRAY && i + 1 < r->elements; i += 2)
      out[text(r->element[i])] = text(r->element[i + 1]);
    if (r) freeReplyObject(r);
    return out;
  }
  long long integer(std::vector<std::string> const& argv) {
    auto* r = run(argv);
    long long const v = r && r->type == REDIS_REPLY_INTEGER ? r->integer : -1000;
    if (r) freeReplyObject(r);
    return v;
  }
  // A reply's text: a status, a string or an error; "" for anything else.
  std::string text(std::vector<std::string> const& argv) {
    auto* r = run(argv);
    std::string v = r && r->str ? std::string(r->str, r->len) : std::string();
    if (r) freeReplyObject(r);
    return v;
  }
  void hset(std::string const& key, std::string const& field, std::string const& value) {
    if (auto* r = run({"HSET", key, field, value})) freeReplyObject(r);
  }

 private:
  void ready(std::vector<std::string> const& auth) {
    if (!c_ || c_->err) throw std::runtime_error("test client cannot connect");
    if (!auth.empty())
      text([&] {
        std::vector<std::string> argv = {"AUTH"};
        argv.insert(argv.end(), auth.begin(), auth.end());
        return argv;
      }());
  }
  redisReply* run(std::vector<std::string> const& argv) {
    StateDb::RedisArgv words(argv);
    return static_cast<redisReply*>(
        redisCommandArgv(c_, words.count(), words.words.data(), words.lengths.data()));
  }
  redisContext* c_;
};

}  // namespace StateDbTest
