// The server on loopback, as clients see it: status codes for what is wrong
// with a request, steering handed to the loop and answered, a loop that does
// not answer, the token, slow and greedy clients cut at their bounds (small
// ones here, so that the tests take a second), connection caps, kept-alive
// and pipelined requests, and stream clients: many, one per cell, one that
// stops reading. The "loop" here is a thread that runs posted tasks, as the
// activity loop's postIs does.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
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
  // Sets done_ under the lock, wakes the thread and joins it, so no task runs once the destructor
  // is through.
  ~TaskThread() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  // Callable from any thread, a running task included, since run() does not hold the lock while a
  // task runs.
  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    wake_.notify_all();
  }
  std::atomic<bool> paused{false};

 private:
  // Runs tasks one at a time in the order posted. done_ is tested between rounds, so a round that
  // has begun goes on until the queue is empty or paused is set.
  void run() {
    std::unique_lock lock(mutex_);
    while (!done_) {
      // Clearing paused notifies nobody; the 20 ms limit is what makes the loop look again. A wake
      // without a task does nothing, as the inner loop tests the queue.
      wake_.wait_for(lock, 20ms);
      while (!paused && !tasks_.empty()) {
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        // Held across the task, the lock would block post() in the server's threads, and a task
        // that posts would deadlock.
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
  // Declared last so that the mutex, the condition variable, the queue and done_ exist before the
  // thread that uses them starts.
  std::thread thread_;
};

// A board with one fan at time 1. Request and target differ, 20 against 100, so that a mix-up of
// the two shows in the metrics and JSON tests.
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

// The fixture: a started server on a free port with the given boards, whose posted tasks run on
// loop. The handlers capture this, so a Served has to stay where it was built.
struct Served {
  explicit Served(bool control, std::function<void(Http::ServerOptions&)> const& adjust = nullptr,
                  std::vector<unsigned> const& cells = {0}) {
    Http::ServerOptions options;
    options.port = 0;
    options.control = control;
    options.limits.maxStreams = 4;
    options.limits.headTimeout = 1s;
    options.limits.bodyTimeout = 1s;
    options.limits.writeTimeout = 1s;
    options.limits.commandTimeout = 300ms;
    // Runs after the defaults above, so a test can override them, and before the server is built
    // from the options.
    if (adjust) adjust(options);
    server = std::make_unique<Http::BoardServer>(
        options, [this](std::function<void()> t) { loop.post(std::move(t)); });
    // Boards are registered and given a snapshot before start(), so the first request already
    // finds them.
    for (unsigned cell : cells) {
      server->boardIs(cell, [this](Http::Command const& c) {
        commands.push_back(c.action + " " + c.body);
        senders.push_back(c.from.via + " " + c.from.client);
        // An empty answer accepts the command; other text is the refusal the client gets with
        // status 400, as the "bad" speed shows.
        return c.body.find("bad") == std::string::npos ? std::string() : "request: speed.value: bad value";
      });
      server->snapshotIs(snapshot(cell));
    }
    server->refusalHandlerIs([this](Http::RefusedCommand const& r) { refusals.push_back(r.message); });
    server->start();
  }
  // The 5 s read limit is above the fixture's own limits of at most 1 s, so that the server's
  // answer comes before the client gives up.
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", server->port());
    c.set_read_timeout(5, 0);
    return c;
  }
  // Declared before the loop, so that a task the loop still runs while the
  // fixture goes (one that answered too late) finds it alive.
  std::vector<std::string> commands;  // touched on the loop thread only, read after it answered
  std::vector<std::string> senders;
  std::vector<std::string> refusals;
  TaskThread loop;
  // Declared last, so destroyed first: the server is gone before the loop it posts to.
  std::unique_ptr<Http::BoardServer> server;
};

// A connection from 127.0.0.1, or from another loopback address.
int connectTo(int port, char const* from = nullptr) {
  // Returns a socket the caller closes, or -1. Plain sockets let tests send broken, partial and
  // pipelined requests that httplib would not.
  int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (from) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &source.sin_addr);
    // The source port stays 0, so the system picks one; the server sees a different client
    // address, which the cap per client counts by.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Limits a single recv to 5 s, so a server that stays silent fails the test rather than hanging
  // it.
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
  // Returns what arrived, which may run past want; those bytes are gone for the next call. The
  // search covers the whole text, so want is found even when split between two reads.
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
  // FORM is no HTTP method but stands for a POST with a text/plain body. The oversized body is 64
  // KiB of spaces, refused for its size before the handler would see it.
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
  // One command in the list: the eight other requests were turned away before the handler.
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
  // Compared with the line end, so that 20 does not match a longer number such as 200.
  for (char const* sample :
       {"sb820_fan_request_percent{cell=\"0\",fan=\"1\",group=\"0\",label=\"fan 1\"} 20\n",
        "sb820_fan_target_percent{cell=\"0\",fan=\"1\",group=\"0\",label=\"fan 1\"} 100\n"}) {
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
  // The handler would have recorded the command, so an empty list shows that the 403 came before
  // it.
  EXPECT_TRUE(s.commands.empty());
}

TEST(BoardServer, SteeringWaitsForTheLoopAndGivesUpWhenItDoesNotAnswer) {
  Served s(true);
  auto ok = s.client().Post("/api/opMode", "\"diagsMode\"", "application/json");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200) << ok->body;
  // The paused loop keeps the task, so the request runs into the 300 ms commandTimeout and gets
  // 503.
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
  // Ends with a blank line, so the server has a complete head to judge and need not wait for more.
  std::string const junk = "NOT A REQUEST\r\n\r\n";
  ::send(garbage, junk.data(), junk.size(), 0);
  EXPECT_EQ(readUntil(garbage, "\r\n").substr(0, 12), "HTTP/1.1 400");
  ::close(garbage);

  // Half a request, never finished: the others are served meanwhile, and
  // the server hangs up on it once its read time is out.
  int const slow = connectTo(s.server->port());
  ASSERT_GE(slow, 0);
  std::string const half = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  ::send(slow, half.data(), half.size(), 0);
  auto r = s.client().Get("/api/board");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // The text "never" does not come, so readUntil goes on until the server closes, which the 1 s
  // headTimeout brings about well inside the 5 s receive limit.
  std::string const rest = readUntil(slow, "never");
  EXPECT_EQ(rest.find("200 OK"), std::string::npos) << rest;
  ::close(slow);
}

TEST(BoardServer, ManyStreamClientsGetEveryLineAndOneTooManyIsTurnedAway) {
  std::size_t const clients = 12;
  Served s(false, [](Http::ServerOptions& o) { o.limits.maxStreams = clients; });
  std::vector<int> fds;
  std::string const get = "GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // Waiting for the first event before going on makes sure the client is subscribed: the extra one
  // then finds the slots taken, and the log line below reaches all twelve.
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
  // The second server gets a loop that drops its tasks; start() has to fail before one matters.
  Http::BoardServer second(options, [](std::function<void()> const&) {});
  try {
    second.start();
    // FAIL() returns from the test and does not throw, so the catch below is not involved.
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
  // Five lines more than are kept: numbers 0 to 4 fall out, so the log begins with 5 and ends with
  // kRecentLines + 4.
  for (std::size_t i = 0; i < Http::BoardServer::kRecentLines + 5; ++i) {
    s.server->logLineIs(R"({"cell":0,"line":{"n":)" + std::to_string(i) + "}}");
  }
  int const fd = connectTo(s.server->port());
  ASSERT_GE(fd, 0);
  std::string const get = "GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ::send(fd, get.data(), get.size(), 0);
  // The history precedes the board event, so once this text is here the history is complete.
  std::string const got = readUntil(fd, "event: board");
  ::close(fd);
  std::size_t const at = got.find("event: history\ndata: ");
  ASSERT_NE(at, std::string::npos) << got;
  // An event's data is one line, so the JSON ends at the next line feed.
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

// Sends the request, then (endless) chunks of junk until the server stops
// taking them, and returns the status line and body of its answer.
std::string answerTo(int port, std::string const& request, bool endless = false,
                     std::string const& trickle = "") {
  int const fd = connectTo(port);
  if (fd < 0) return "no connection";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  // One chunk: 400 is hexadecimal for the 1024 bytes that follow, 0x400.
  std::string const junk = "400\r\n" + std::string(0x400, 'x') + "\r\n";
  for (int i = 0; endless && i < 100000; ++i) {
    // MSG_DONTWAIT keeps a full send buffer from blocking the test: EAGAIN means try again,
    // another error that the connection is over.
    if (::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) break;  // the answer is there
  }
  for (char c : trickle) {
    // 150 ms between bytes is well below the 1 s limits, so a limit on the gap alone would not
    // trip; forty bytes take 6 s, so a limit on the whole head does.
    std::this_thread::sleep_for(150ms);
    if (::send(fd, &c, 1, MSG_NOSIGNAL) < 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) break;
  }
  std::string got = readUntil(fd, "\r\n\r\n");
  std::size_t const body = got.find("\r\n\r\n");
  // The rest of the body is read up to a line end, or until the server closes or the receive times
  // out.
  if (body != std::string::npos && got.find('\n', body + 4) == std::string::npos) got += readUntil(fd, "\n");
  ::close(fd);
  std::size_t const line = got.find("\r\n");
  if (line == std::string::npos || body == std::string::npos) return got;
  return got.substr(0, line) + " " + got.substr(body + 4);
}

TEST(BoardServer, HeadsAndBodiesAreCutAtTheirBounds) {
  Served s(true, [](Http::ServerOptions& o) {
    o.limits.maxHeadBytes = 4096;
    o.limits.maxBodyBytes = 1024;
  });
  // A head without its closing blank line: a case that uses it adds its own length or chunk header
  // and ends it.
  std::string const post =
      "POST /api/speed HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
  struct Case {
    char const* what;
    std::string request;
    bool endless;
    std::string trickle;  // sent a byte at a time, slowly
    char const* status;
    char const* says;
  };
  // In the last case the chunks of 8 and hexadecimal E, 14, bytes join to the 22 bytes of the
  // command expected below.
  std::vector<Case> const cases = {
      {"a head that never ends", "GET /api/board HTTP/1.1\r\nHost: 127.0.0.1\r\n", false,
       std::string(40, 'x'), "HTTP/1.1 408", "did not arrive within 1 s"},
      {"a head too large", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX: " + std::string(5000, 'x') + "\r\n\r\n",
       false, "", "HTTP/1.1 431", "larger than 4096 bytes"},
      {"an endless chunked body", post + "Transfer-Encoding: chunked\r\n\r\n", true, "", "HTTP/1.1 413",
       "more than 1024 bytes"},
      {"chunks of one byte",
       post + "Transfer-Encoding: chunked\r\n\r\n" +
           [] {
             std::string t;
             // A chunk is 6 bytes on the wire for one of data: 800 make 4800 bytes but a body of
             // 800, below 1024, so the 413 shows that the framing counts.
             for (int i = 0; i < 800; ++i) t += "1\r\n{\r\n";
             return t;
           }(),
       false, "", "HTTP/1.1 413", "more than 1024 bytes"},
      {"a length beyond the bound, body not sent", post + "Content-Length: 1000000000\r\n\r\n", false, "",
       "HTTP/1.1 413", "more than 1024 bytes"},
      {"a body that stops half-way", post + "Content-Length: 100\r\n\r\n{\"fan\"", false, "", "HTTP/1.1 408",
       "body did not arrive within 1 s"},
      {"no length", post + "\r\n{}", false, "", "HTTP/1.1 411", "Content-Length"},
      {"a length and chunks", post + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n", false, "",
       "HTTP/1.1 400", "not both"},
      {"a body where none is taken",
       "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nhello", false, "",
       "HTTP/1.1 413", "takes no request body"},
      {"a chunked body to a read-only path",
       "POST /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n", true, "",
       "HTTP/1.1 405", "allowed: GET, HEAD, OPTIONS"},
      {"a chunked body within the bound",
       post + "Transfer-Encoding: chunked\r\n\r\n8\r\n{\"fan\": \r\nE\r\n1, \"value\": 5}\r\n0\r\n\r\n",
       false, "", "HTTP/1.1 200", "\"ok\":true"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::string const got = answerTo(s.server->port(), c.request, c.endless, c.trickle);
    EXPECT_EQ(got.substr(0, 12), c.status) << got;
    EXPECT_NE(got.find(c.says), std::string::npos) << got;
  }
  // The cases share one server; the last one alone gets through to the handler.
  EXPECT_EQ(s.commands, std::vector<std::string>{"speed {\"fan\": 1, \"value\": 5}"});
  EXPECT_EQ(s.senders.size(), 1u);
  // rfind at position 0 tests for a prefix; the client's port after the colon varies.
  EXPECT_EQ(s.senders[0].rfind("http 127.0.0.1:", 0), 0u) << s.senders[0];
}

TEST(BoardServer, SteeringWithATokenNeedsItAndNoOtherSitesPage) {
  Served s(true, [](Http::ServerOptions& o) {
    o.token = std::make_shared<Http::BearerToken const>(Http::BearerToken::fromText("t0ken"));
  });
  struct Case {
    httplib::Headers headers;
    int status;
    char const* says;
  };
  // The order matters: the first six are refused and the seventh accepted, and the checks below
  // the loop count on it. Origin and Host are tried with the right token, so the token alone does
  // not open the way. A scheme in lower case is accepted, as HTTP's scheme names ignore case.
  std::vector<Case> const cases = {
      {{}, 401, "steering needs the token"},
      {{{"Authorization", "Bearer nope"}}, 401, "wrong token"},
      {{{"Authorization", "Basic dDBrZW4="}}, 401, "steering needs the token"},
      {{{"Authorization", "Bearer t0ken"}, {"Origin", "http://evil.example"}}, 403, "another site's page"},
      {{{"Authorization", "Bearer t0ken"}, {"Origin", "null"}}, 403, "another site's page"},
      {{{"Authorization", "Bearer t0ken"}, {"Host", "evil.example"}}, 421, "does not answer for the host"},
      {{{"Authorization", "bearer t0ken"}}, 200, "\"ok\":true"},
  };
  for (Case const& c : cases) {
    httplib::Client client = s.client();
    client.set_default_headers(c.headers);
    auto const r = client.Post("/api/opMode", "\"diagsMode\"", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << r->body;
    EXPECT_NE(r->body.find(c.says), std::string::npos) << r->body;
    // HTTP wants a 401 to name the scheme to use; 403 and 421 are not about a missing token.
    if (c.status == 401) {
      EXPECT_EQ(r->get_header_value("WWW-Authenticate"), "Bearer realm=\"sb820\"");
    }
  }
  EXPECT_EQ(s.commands, std::vector<std::string>{"opMode \"diagsMode\""});
  // Every refusal is handed to the loop for the event log; none shows the token.
  s.server->stop();
  ASSERT_EQ(s.refusals.size(), 6u);
  EXPECT_EQ(s.refusals[0], "POST /api/opMode: steering needs the token: send Authorization: Bearer <token>");
  for (std::string const& r : s.refusals) EXPECT_EQ(r.find("t0ken"), std::string::npos) << r;
}

TEST(BoardServer, ConnectionsOverTheCapsAreRefusedAtOnce) {
  Served s(false, [](Http::ServerOptions& o) {
    o.limits.maxConnections = 4;
    o.limits.maxPerClient = 2;
  });
  int const port = s.server->port();
  // Two idle connections that send nothing still fill the limit of 2 for 127.0.0.1.
  std::vector<int> held = {connectTo(port), connectTo(port)};
  std::string const get = "GET /api/board HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  auto const status = [&](char const* from) {
    int const fd = connectTo(port, from);
    ::send(fd, get.data(), get.size(), MSG_NOSIGNAL);
    // A refusal ends with this text; an accepted request is read until the close it asked for.
    std::string const got = readUntil(fd, "try again later\n");
    ::close(fd);
    return got.substr(0, 12) + got.substr(got.find("\r\n\r\n") + 4);
  };
  EXPECT_EQ(status(nullptr), "HTTP/1.1 503too many connections from 127.0.0.1 (2 open); try again later\n");
  held.push_back(connectTo(port, "127.0.0.2"));
  held.push_back(connectTo(port, "127.0.0.3"));
  EXPECT_EQ(status("127.0.0.4"), "HTTP/1.1 503too many connections (4 open); try again later\n");
  // A slot is free again as soon as its connection closes.
  ::close(held[0]);
  std::string got;
  // The server notices the close in its own time, so this tries for about a second, 50 times 20
  // ms.
  for (int i = 0; i < 50 && got.rfind("HTTP/1.1 200", 0) != 0; ++i) {
    std::this_thread::sleep_for(20ms);
    got = status(nullptr);
  }
  EXPECT_EQ(got.rfind("HTTP/1.1 200", 0), 0u) << got;
  // Starts at 1, as held[0] is closed already and its number may be in use again.
  for (std::size_t i = 1; i < held.size(); ++i) ::close(held[i]);
}

TEST(BoardServer, KeptAliveConnectionsAnswerPipelinedRequestsInOrder) {
  Served s(true);
  int const fd = connectTo(s.server->port());
  // Sent in one piece. No line end parts the 11-byte body, quotes included, from OPTIONS, so the
  // server must take exactly 11 bytes; a byte more or less would spoil the next request. The last
  // request asks for the close that ends the reading below.
  std::string const requests =
      "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
      "POST /api/opMode HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: "
      "11\r\n\r\n"
      "\"diagsMode\""
      "OPTIONS /api/board HTTP/1.1\r\nHost: [::1]:1\r\n\r\n"
      "GET /api/board?cell=0 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  ::send(fd, requests.data(), requests.size(), MSG_NOSIGNAL);
  std::string const got = readUntil(fd, "never");
  ::close(fd);
  std::vector<std::string> statuses;
  for (std::size_t at = got.find("HTTP/1.1 "); at != std::string::npos; at = got.find("HTTP/1.1 ", at + 1)) {
    statuses.push_back(got.substr(at, 12));
  }
  // The first is 503 because /healthz reports on the loop's passes, and no pass has ended in this
  // fixture.
  EXPECT_EQ(statuses,
            (std::vector<std::string>{"HTTP/1.1 503", "HTTP/1.1 200", "HTTP/1.1 204", "HTTP/1.1 200"}))
      << got;
  EXPECT_NE(got.find("stalled: the loop has not ended a pass yet"), std::string::npos);
  EXPECT_NE(got.find("Allow: GET, HEAD, OPTIONS"), std::string::npos);
  EXPECT_EQ(got.find("Access-Control-Allow"), std::string::npos);
  EXPECT_EQ(s.commands, std::vector<std::string>{"opMode \"diagsMode\""});
}

TEST(BoardServer, AStreamCarriesTheBoardItNamesAndOneThatStopsReadingIsDropped) {
  // One slot, a short write timeout and a 4 KiB send buffer make a client that stops reading fall
  // behind soon.
  Served s(false,
           [](Http::ServerOptions& o) {
             o.limits.maxStreams = 1;
             o.limits.writeTimeout = 300ms;
             o.limits.streamSendBuffer = 4096;
           },
           {0, 1});
  int const fd = connectTo(s.server->port());
  std::string const get = "GET /api/stream?cell=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ::send(fd, get.data(), get.size(), MSG_NOSIGNAL);
  std::string const start = readUntil(fd, "event: board");
  EXPECT_NE(start.find("\"cell\":1"), std::string::npos) << start;
  EXPECT_EQ(start.find("\"cell\":0"), std::string::npos) << start;
  // The line for cell 0 goes first, so its absence before cell 1's shows that it was filtered out,
  // not merely late.
  s.server->logLineIs(R"({"cell":0,"line":{"n":0}})", 0);
  s.server->logLineIs(R"({"cell":1,"line":{"n":1}})", 1);
  std::string const next = readUntil(fd, "{\"n\":1}");
  EXPECT_EQ(next.find("{\"n\":0}"), std::string::npos) << next;
  EXPECT_NE(next.find("{\"n\":1}"), std::string::npos) << next;

  // It stops reading; the board goes on. Its slot is free again once it has
  // fallen behind, and the next client gets it.
  std::string const line = R"({"cell":1,"line":{"pad":")" + std::string(4000, 'x') + "\"}}";
  std::string got;
  // A round publishes 20 lines of a bit over 4000 bytes, some 80 kB, that the first client leaves
  // unread, then tries for its slot. The tries end with the first 200, or after 500 rounds.
  for (int i = 0; i < 500 && got.rfind("HTTP/1.1 200", 0) != 0; ++i) {
    for (int k = 0; k < 20; ++k) s.server->logLineIs(line, 1);
    std::this_thread::sleep_for(20ms);
    int const other = connectTo(s.server->port());
    std::string const all = "GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ::send(other, all.data(), all.size(), MSG_NOSIGNAL);
    got = readUntil(other, "\r\n");
    ::close(other);
  }
  EXPECT_EQ(got.rfind("HTTP/1.1 200", 0), 0u) << got;
  ::close(fd);
  auto const metrics = s.client().Get("/metrics");
  ASSERT_TRUE(metrics);
  // One drop in total: the probing clients that were turned away do not count as lagging.
  EXPECT_NE(metrics->body.find("sb820_http_refused_total{reason=\"stream_lag\"} 1\n"), std::string::npos);
}

}  // namespace
