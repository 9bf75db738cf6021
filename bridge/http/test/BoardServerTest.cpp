// The server on loopback, as clients see it: status codes for what is wrong
// with a request, steering handed to the loop and answered, a loop that does
// not answer, a slow client, and many stream clients. The "loop" here is a
// thread that runs posted tasks, as the activity loop's postIs does.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>

#include "bridge/http/BoardServer.h"

namespace {

using namespace std::chrono_literals;

// Runs posted tasks in order on its own thread; paused, it keeps them.
class TaskThread {
 public:
  TaskThread() : thread_([this] { run(); }) {}
  ~TaskThread() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    wake_.notify_all();
  }
  std::atomic<bool> paused{false};

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (!done_) {
      wake_.wait_for(lock, 20ms);
      while (!paused && !tasks_.empty()) {
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        lock.lock();
      }
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool done_ = false;
  std::thread thread_;
};

Http::BoardSnapshot snapshot(unsigned cell) {
  Http::BoardSnapshot b;
  b.cell = cell;
  b.time = 1.0;
  Http::FanSnapshot f;
  f.id = 1;
  f.label = "fan 1";
  f.request = 20;
  f.target = 100;
  b.fans.push_back(f);
  return b;
}

struct Served {
  explicit Served(bool control, std::size_t maxStreams = 4) {
    Http::ServerOptions options;
    options.port = 0;
    options.control = control;
    options.maxStreams = maxStreams;
    options.ioTimeout = 1s;
    options.commandTimeout = 300ms;
    server = std::make_unique<Http::BoardServer>(
        options, [this](std::function<void()> t) { loop.post(std::move(t)); });
    server->boardIs(0, [this](Http::Command const& c) {
      commands.push_back(c.action + " " + c.body);
      return c.body.find("bad") == std::string::npos ? std::string() : "request: speed.value: bad value";
    });
    server->snapshotIs(snapshot(0));
    server->start();
  }
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", server->port());
    c.set_read_timeout(5, 0);
    return c;
  }
  // Declared before the loop, so that a task the loop still runs while the
  // fixture goes (one that answered too late) finds it alive.
  std::vector<std::string> commands;  // touched on the loop thread only, read after it answered
  TaskThread loop;
  std::unique_ptr<Http::BoardServer> server;
};

int connectTo(int port) {
  int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads until want appears, the peer closes or the receive times out.
std::string readUntil(int fd, std::string const& want) {
  std::string got;
  char buffer[4096];
  while (got.find(want) == std::string::npos) {
    ssize_t const n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

TEST(BoardServer, AnswersWhatIsWrongWithARequest) {
  Served s(true);
  struct Case {
    char const* method;
    char const* path;
    std::string body;
    int status;
    char const* says;
  };
  std::vector<Case> const cases = {
      {"GET", "/nope", "", 404, "nothing at /nope"},
      {"DELETE", "/metrics", "", 405, "DELETE is not served here"},
      {"GET", "/api/speed", "", 405, "allowed: POST"},
      {"PUT", "/", "", 405, "allowed: GET"},
      {"GET", "/api/board?cell=x", "", 400, "cell: must be an integer"},
      {"GET", "/api/board?cell=9", "", 404, "no board in cell 9"},
      {"POST", "/api/speed", R"({"fan": 1, "value": "bad"})", 400, "request: speed.value: bad value"},
      {"POST", "/api/speed", std::string(std::size_t{64} * 1024, ' '), 413, "too large"},
      {"FORM", "/api/speed", R"({"fan": 1, "value": 20})", 415, "application/json"},
  };
  httplib::Client c = s.client();
  for (auto const& k : cases) {
    SCOPED_TRACE(std::string(k.method) + " " + k.path);
    httplib::Result r = std::string(k.method) == "GET"      ? c.Get(k.path)
                        : std::string(k.method) == "DELETE" ? c.Delete(k.path)
                        : std::string(k.method) == "PUT"    ? c.Put(k.path, k.body, "application/json")
                        : std::string(k.method) == "FORM"   ? c.Post(k.path, k.body, "text/plain")
                                                            : c.Post(k.path, k.body, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status);
    EXPECT_NE(r->body.find(k.says), std::string::npos) << r->body;
  }
  EXPECT_EQ(s.commands, std::vector<std::string>{"speed {\"fan\": 1, \"value\": \"bad\"}"});
}

TEST(BoardServer, ServesPagesMetricsAndTheBoard) {
  Served s(false);
  httplib::Client c = s.client();
  for (char const* path : {"/", "/chart.js", "/dashboard.js", "/dashboard.css"}) {
    auto r = c.Get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 200) << path;
    EXPECT_GT(r->body.size(), 100u) << path;
  }
  auto m = c.Get("/metrics");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  for (char const* sample :
       {"sb820_fan_request_percent{cell=\"0\",chip=\"sb820\",sensor=\"fan1\"} 20\n",
        "sb820_fan_target_percent{cell=\"0\",chip=\"sb820\",sensor=\"fan1\"} 100\n"}) {
    EXPECT_NE(m->body.find(sample), std::string::npos) << sample;
  }
  auto b = c.Get("/api/board");
  ASSERT_TRUE(b);
  auto const j = nlohmann::json::parse(b->body);
  EXPECT_EQ(j["fans"][0]["request"], 20.0);
  EXPECT_EQ(j["fans"][0]["target"], 100.0);
  EXPECT_EQ(j["control"], false);
}

TEST(BoardServer, SteeringOffRefusesWithoutReachingTheLoop) {
  Served s(false);
  auto r = s.client().Post("/api/speed", R"({"fan": 1, "value": 10})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_NE(r->body.find("--serve-control"), std::string::npos);
  s.server->stop();
  EXPECT_TRUE(s.commands.empty());
}

TEST(BoardServer, SteeringWaitsForTheLoopAndGivesUpWhenItDoesNotAnswer) {
  Served s(true);
  auto ok = s.client().Post("/api/opMode", "\"diagsMode\"", "application/json");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200) << ok->body;
  s.loop.paused = true;
  auto late = s.client().Post("/api/opMode", "\"normalMode\"", "application/json");
  ASSERT_TRUE(late);
  EXPECT_EQ(late->status, 503);
  EXPECT_NE(late->body.find("did not answer"), std::string::npos);
  s.loop.paused = false;
}

TEST(BoardServer, MalformedAndSlowClientsDoNotHoldOthers) {
  Served s(false);
  int const garbage = connectTo(s.server->port());
  ASSERT_GE(garbage, 0);
  std::string const junk = "NOT A REQUEST\r\n\r\n";
  ::send(garbage, junk.data(), junk.size(), 0);
  EXPECT_EQ(readUntil(garbage, "\r\n").substr(0, 12), "HTTP/1.1 400");
  ::close(garbage);

  // Half a request, never finished: the others are served meanwhile, and
  // the server hangs up on it once its read time is out.
  int const slow = connectTo(s.server->port());
  ASSERT_GE(slow, 0);
  std::string const half = "GET /metrics HTTP/1.1\r\nHost: x\r\n";
  ::send(slow, half.data(), half.size(), 0);
  auto r = s.client().Get("/api/board");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  std::string const rest = readUntil(slow, "never");
  EXPECT_EQ(rest.find("200 OK"), std::string::npos) << rest;
  ::close(slow);
}

TEST(BoardServer, ManyStreamClientsGetEveryLineAndOneTooManyIsTurnedAway) {
  std::size_t const clients = 12;
  Served s(false, clients);
  std::vector<int> fds;
  std::string const get = "GET /api/stream HTTP/1.1\r\nHost: x\r\n\r\n";
  for (std::size_t i = 0; i < clients; ++i) {
    int const fd = connectTo(s.server->port());
    ASSERT_GE(fd, 0);
    ::send(fd, get.data(), get.size(), 0);
    // Each starts with the board as it is.
    EXPECT_NE(readUntil(fd, "event: board").find("event: board"), std::string::npos);
    fds.push_back(fd);
  }
  int const extra = connectTo(s.server->port());
  ::send(extra, get.data(), get.size(), 0);
  EXPECT_EQ(readUntil(extra, "\r\n").substr(0, 12), "HTTP/1.1 503");
  ::close(extra);

  s.server->logLineIs("{\"marker\":1}");
  for (int fd : fds) {
    EXPECT_NE(readUntil(fd, "{\"marker\":1}").find("event: log\ndata: {\"marker\":1}"), std::string::npos);
    ::close(fd);
  }
}

TEST(BoardServer, APortAlreadyServedIsRefused) {
  Served first(false);
  Http::ServerOptions options;
  options.port = first.server->port();
  Http::BoardServer second(options, [](std::function<void()> const&) {});
  try {
    second.start();
    FAIL() << "a second server shares port " << options.port;
  } catch (Http::ServerError const& e) {
    EXPECT_NE(std::string(e.what()).find("cannot serve HTTP on 127.0.0.1:" + std::to_string(options.port) +
                                         ": Address already in use"),
              std::string::npos)
        << e.what();
  }
}

TEST(BoardServer, AStreamStartsWithTheRecentHistory) {
  Served s(false);
  // Board times 1 (the fixture's), 2 and 2 again: two samples, the later 2 kept.
  Http::BoardSnapshot later = snapshot(0);
  later.time = 2.0;
  s.server->snapshotIs(later);
  later.fans[0].request = 60;
  s.server->snapshotIs(later);
  for (std::size_t i = 0; i < Http::BoardServer::kRecentLines + 5; ++i) {
    s.server->logLineIs(R"({"cell":0,"line":{"n":)" + std::to_string(i) + "}}");
  }
  int const fd = connectTo(s.server->port());
  ASSERT_GE(fd, 0);
  std::string const get = "GET /api/stream HTTP/1.1\r\nHost: x\r\n\r\n";
  ::send(fd, get.data(), get.size(), 0);
  std::string const got = readUntil(fd, "event: board");
  ::close(fd);
  std::size_t const at = got.find("event: history\ndata: ");
  ASSERT_NE(at, std::string::npos) << got;
  std::size_t const from = at + std::string("event: history\ndata: ").size();
  auto const history = nlohmann::json::parse(got.substr(from, got.find('\n', from) - from));
  ASSERT_EQ(history["boards"].size(), 2u);
  EXPECT_EQ(history["boards"][0]["t"], 1.0);
  EXPECT_EQ(history["boards"][1]["t"], 2.0);
  EXPECT_EQ(history["boards"][1]["fans"][0]["request"], 60.0);
  ASSERT_EQ(history["log"].size(), Http::BoardServer::kRecentLines);
  EXPECT_EQ(history["log"][0]["line"]["n"], 5);
  EXPECT_EQ(history["log"].back()["line"]["n"], int(Http::BoardServer::kRecentLines) + 4);
}

}  // namespace
