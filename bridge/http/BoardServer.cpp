#include "bridge/http/BoardServer.h"

#include <httplib.h>

#include <signal.h>  // NOLINT(modernize-deprecated-headers): POSIX signal masks, not in <csignal>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <future>

#include "bridge/http/Assets.h"
#include "bridge/http/MetricsText.h"
#include "bridge/http/SnapshotJson.h"

namespace Http {

namespace {

using Json = nlohmann::ordered_json;
constexpr char const* kJson = "application/json";

void answer(httplib::Response& res, int status, std::string const& error) {
  res.status = status;
  res.set_content(Json{{"error", error}}.dump() + "\n", kJson);
}

// Methods a path does not serve get 405 with the ones it does, not 404.
void refuseOtherMethods(httplib::Server& server, std::string const& path, char const* allowed) {
  httplib::Server::Handler const refuse = [allowed](httplib::Request const& req, httplib::Response& res) {
    res.set_header("Allow", allowed);
    answer(res, 405, req.method + " is not served here (allowed: " + allowed + ")");
  };
  if (std::string(allowed) != "POST") server.Post(path, refuse);
  if (std::string(allowed) != "GET") server.Get(path, refuse);
  server.Put(path, refuse);
  server.Patch(path, refuse);
  server.Delete(path, refuse);
}

// The library's own socket options add SO_REUSEPORT, with which a second
// server binds a port already served and the two share its requests. Only
// SO_REUSEADDR here: a restart may reuse a port its predecessor left in
// TIME_WAIT, but a port some process listens on is refused ("address in use").
void listeningSocketOptions(socket_t sock) {
  int const yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

// Signals that end a run belong to the activity thread, whose handler ends it
// in order: the server's threads (the listener and its pool, which inherits
// the listener's mask) start with them blocked, so that none of them takes
// one. Blocked around the thread's creation, so there is no moment at which
// the new thread could take one.
std::thread threadWithoutStopSignals(std::function<void()> body) {
  sigset_t stop, previous;
  sigemptyset(&stop);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop, s);
  pthread_sigmask(SIG_BLOCK, &stop, &previous);
  std::thread thread;
  try {
    thread = std::thread(std::move(body));
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    throw;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return thread;
}

}  // namespace

BoardServer::BoardServer(ServerOptions options, Poster poster)
    : options_(std::move(options)),
      poster_(std::move(poster)),
      server_(std::make_unique<httplib::Server>()),
      hub_(options_.maxStreams, options_.maxQueuedBytes) {}

BoardServer::~BoardServer() { stop(); }

void BoardServer::boardIs(unsigned cell, CommandHandler handler) {
  std::lock_guard lock(mutex_);
  boards_[cell].handler = std::move(handler);
}

void BoardServer::snapshotIs(BoardSnapshot snapshot) {
  auto shared = std::make_shared<BoardSnapshot const>(std::move(snapshot));
  std::lock_guard publishing(publishing_);
  {
    std::lock_guard lock(mutex_);
    Board& board = boards_[shared->cell];
    board.snapshot = shared;
    board.recent.add(shared);
  }
  if (hub_.hasSubscribers()) hub_.publish("board", boardJson(*shared).dump());
}

void BoardServer::processFiguresIs(ProcessFigures figures) {
  auto shared = std::make_shared<ProcessFigures const>(std::move(figures));
  std::lock_guard lock(mutex_);
  process_ = std::move(shared);
}

void BoardServer::logLineIs(std::string const& line) {
  std::lock_guard publishing(publishing_);
  recentLines_.add(line);
  hub_.publish("log", line);
}

BoardServer::Recent BoardServer::recent() const {
  Recent r;
  r.lines = recentLines_.lines();
  std::lock_guard lock(mutex_);
  for (auto const& [cell, board] : boards_) {
    r.boards.insert(r.boards.end(), board.recent.begin(), board.recent.end());
    if (board.snapshot) r.current.push_back(board.snapshot);
  }
  return r;
}

// Log lines are JSON text already: spliced in as they are.
std::string BoardServer::historyText(Recent const& recent) const {
  std::string text = "{\"boards\":[";
  char const* comma = "";
  for (auto const& snapshot : recent.boards) {
    text += comma;
    text += boardJson(*snapshot).dump();
    comma = ",";
  }
  text += "],\"log\":[";
  comma = "";
  for (std::string const& line : recent.lines) {
    text += comma;
    text += line;
    comma = ",";
  }
  text += "]}";
  return text;
}

// A board as every answer shows it: its snapshot, and whether it takes steering.
nlohmann::ordered_json BoardServer::boardJson(BoardSnapshot const& snapshot) const {
  Json j = snapshotJson(snapshot);
  j["control"] = options_.control;
  return j;
}

std::string BoardServer::url() const {
  std::string const host =
      options_.host.find(':') != std::string::npos ? "[" + options_.host + "]" : options_.host;
  return "http://" + host + ":" + std::to_string(port_) + "/";
}

void BoardServer::start() {
  // Every stream holds a thread while it is open; the rest serve requests.
  std::size_t const threads = options_.maxStreams + 8;
  server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  server_->set_payload_max_length(options_.maxBody);
  server_->set_read_timeout(options_.ioTimeout);
  server_->set_write_timeout(options_.ioTimeout);
  server_->set_keep_alive_timeout(2);
  server_->set_socket_options(listeningSocketOptions);
  routes();
  errno = 0;
  bool bound = false;
  if (options_.port == 0) {
    port_ = server_->bind_to_any_port(options_.host);
    bound = port_ > 0;
  } else {
    bound = server_->bind_to_port(options_.host, options_.port);
    port_ = options_.port;
  }
  if (!bound) {
    std::string const why = errno ? std::strerror(errno) : "the address cannot be used";
    throw ServerError("cannot serve HTTP on " + options_.host + ":" + std::to_string(options_.port) + ": " +
                      why);
  }
  thread_ = threadWithoutStopSignals([this] {
    server_->listen_after_bind();
    listenEnded_ = true;
  });
  // The library's stop() only reaches a server already in its accept loop:
  // wait until it is there, so that a run ending at once still stops it.
  while (!server_->is_running() && !listenEnded_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void BoardServer::stop() {
  hub_.close();
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

void BoardServer::routes() {
  httplib::Server& s = *server_;
  for (Asset const& asset : kAssets) {
    s.Get(asset.path, [&asset](httplib::Request const&, httplib::Response& res) {
      res.set_content(asset.content.data(), asset.content.size(),
                      std::string(asset.contentType) + "; charset=utf-8");
    });
    refuseOtherMethods(s, asset.path, "GET");
  }
  s.Get("/metrics", [this](httplib::Request const&, httplib::Response& res) {
    std::lock_guard rendering(rendering_);
    std::shared_ptr<ProcessFigures const> process;
    scraped_.clear();
    scrapedBoards_.clear();
    {
      std::lock_guard lock(mutex_);
      for (auto const& [cell, board] : boards_) {
        if (board.snapshot) scraped_.push_back(board.snapshot);
      }
      process = process_;
    }
    for (auto const& b : scraped_) scrapedBoards_.push_back(b.get());
    static ProcessFigures const none;
    std::string_view const text = renderer_.render(scrapedBoards_, process ? *process : none);
    res.set_content(text.data(), text.size(), kMetricsContentType);
  });
  s.Get("/api/board", [this](httplib::Request const& req, httplib::Response& res) {
    if (auto const board = requestedBoard(req, res, nullptr)) {
      res.set_content(boardJson(*board).dump() + "\n", kJson);
    }
  });
  s.Get("/api/boards", [this](httplib::Request const&, httplib::Response& res) {
    Json all = Json::array();
    std::lock_guard lock(mutex_);
    for (auto const& [cell, board] : boards_) {
      if (!board.snapshot) continue;
      all.push_back(boardJson(*board.snapshot));
    }
    res.set_content(all.dump() + "\n", kJson);
  });
  s.Get("/api/stream", [this](httplib::Request const&, httplib::Response& res) { stream(res); });
  for (char const* path : {"/metrics", "/api/board", "/api/boards", "/api/stream"})
    refuseOtherMethods(s, path, "GET");

  for (char const* action : {"speed", "light", "opMode"}) {
    std::string const path = std::string("/api/") + action;
    s.Post(path,
           [this, action](httplib::Request const& req, httplib::Response& res) { steer(action, req, res); });
    refuseOtherMethods(s, path, "POST");
  }

  s.set_exception_handler([](httplib::Request const&, httplib::Response& res, std::exception_ptr const&) {
    answer(res, 500, "internal error");
  });
  s.set_error_handler(
      httplib::Server::HandlerWithResponse([](httplib::Request const& req, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        switch (res.status) {
          case 404: answer(res, 404, "nothing at " + req.path); break;
          case 413: answer(res, 413, "the request body is too large"); break;
          case 400: answer(res, 400, "malformed request"); break;
          default: answer(res, res.status, "HTTP status " + std::to_string(res.status)); break;
        }
        return httplib::Server::HandlerResponse::Handled;
      }));
}

std::shared_ptr<BoardSnapshot const> BoardServer::requestedBoard(httplib::Request const& req,
                                                                 httplib::Response& res, unsigned* cellOut) {
  std::lock_guard lock(mutex_);
  std::map<unsigned, Board>::const_iterator it;
  if (req.has_param("cell")) {
    std::string const text = req.get_param_value("cell");
    char* end = nullptr;
    errno = 0;
    unsigned long const cell = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || cell > 65535 || text[0] == '-' || text[0] == '+') {
      answer(res, 400, "cell: must be an integer from 0 to 65535, not \"" + text + "\"");
      return nullptr;
    }
    it = boards_.find(static_cast<unsigned>(cell));
    if (it == boards_.end()) {
      answer(res, 404, "cell: there is no board in cell " + text);
      return nullptr;
    }
  } else if (boards_.size() == 1) {
    it = boards_.begin();
  } else {
    answer(res, boards_.empty() ? 503 : 400,
           boards_.empty() ? "no board yet" : "cell: several boards are served; name one with ?cell=N");
    return nullptr;
  }
  if (cellOut) *cellOut = it->first;
  if (!it->second.snapshot) {
    answer(res, 503, "the board has not published its state yet");
    return nullptr;
  }
  return it->second.snapshot;
}

void BoardServer::steer(char const* action, httplib::Request const& req, httplib::Response& res) {
  if (!options_.control) {
    answer(res, 403, "steering is off (start the simulator with --serve-control to allow it)");
    return;
  }
  // A JSON body only: a browser sends no cross-site request of that type
  // without asking first (and this server never agrees), so another web page
  // open in the same browser cannot steer the board.
  if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
    answer(res, 415, "send the body as Content-Type: application/json");
    return;
  }
  unsigned cell = 0;
  auto const board = requestedBoard(req, res, &cell);
  if (!board) return;
  if (!board->running) {
    answer(res, 503, "the run has ended");
    return;
  }
  CommandHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = boards_.at(cell).handler;
  }
  if (!handler) {
    answer(res, 403, "this board takes no steering");
    return;
  }
  // The promise outlives this request if the loop answers late.
  auto outcome = std::make_shared<std::promise<std::string>>();
  std::future<std::string> answered = outcome->get_future();
  try {
    poster_([outcome, handler, command = Command{action, req.body}] {
      try {
        outcome->set_value(handler(command));
      } catch (std::exception const& e) {
        outcome->set_value(std::string("refused: ") + e.what());
      }
    });
  } catch (std::exception const& e) {
    answer(res, 503, std::string("the board cannot take requests now: ") + e.what());
    return;
  }
  if (answered.wait_for(options_.commandTimeout) != std::future_status::ready) {
    answer(res, 503, "the board did not answer in time (has the run ended?)");
    return;
  }
  std::string error;
  try {
    error = answered.get();
  } catch (std::future_error const&) {
    answer(res, 503, "the board ended before it answered");
    return;
  }
  if (!error.empty()) {
    answer(res, 400, error);
    return;
  }
  res.set_content(Json{{"ok", true}, {"action", action}}.dump() + "\n", kJson);
}

void BoardServer::stream(httplib::Response& res) {
  // What the stream starts with is taken at the instant it subscribes, with
  // nothing published between the two; its text is built afterwards, on
  // this thread, while what the loop publishes waits in the queue.
  std::shared_ptr<StreamHub::Subscription> subscription;
  Recent history;
  {
    std::lock_guard publishing(publishing_);
    subscription = hub_.subscribe("");
    if (subscription) history = recent();
  }
  if (!subscription) {
    answer(res, 503, "too many stream clients; try again later");
    return;
  }
  // The page's EventSource reconnects after a drop; tell it how soon. Then
  // the recent history and the boards as they are.
  auto start =
      std::make_shared<std::string>("retry: 2000\n\n" + StreamHub::frame("history", historyText(history)));
  for (auto const& board : history.current) *start += StreamHub::frame("board", boardJson(*board).dump());
  res.set_header("Cache-Control", "no-cache");
  res.set_header("X-Accel-Buffering", "no");
  auto quiet = std::make_shared<int>(0);  // seconds without anything to send
  res.set_chunked_content_provider(
      "text/event-stream",
      [subscription, quiet, start](std::size_t, httplib::DataSink& sink) {
        if (!start->empty()) {
          std::string const first = std::move(*start);
          start->clear();
          return sink.write(first.data(), first.size());
        }
        std::string data = subscription->next(std::chrono::milliseconds(1000));
        if (data.empty()) {
          if (subscription->closed()) return false;
          if (++*quiet < 10) return true;
          data = ": still here\n\n";  // finds a client that went away
        }
        *quiet = 0;
        return sink.write(data.data(), data.size());
      },
      [this, subscription](bool) { hub_.unsubscribe(subscription); });
}

}  // namespace Http
