// Http::BoardServer: the HTTP face of running boards: Prometheus metrics
// (/metrics), a JSON snapshot (/api/board, /api/boards), a live stream of
// snapshots and event-log lines (/api/stream, Server-Sent Events), the
// dashboard page (/), and, when enabled, steering (POST /api/speed,
// /api/light, /api/opMode). Requests run on the server's own threads and
// never touch a record; the activity thread stays the only one that does.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/http/BoardHistory.h"
#include "bridge/http/BoardSnapshot.h"
#include "bridge/http/LogTail.h"
#include "bridge/http/MetricsText.h"
#include "bridge/http/ProcessFigures.h"
#include "bridge/http/StreamHub.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace Http {

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 8820;                                            // 0: any free port (see BoardServer::port)
  bool control = false;                                       // steering endpoints accept requests
  std::size_t maxBody = std::size_t{16} * 1024;               // bytes; a larger request body gets 413
  std::size_t maxStreams = 32;                                // stream clients served at once; more get 503
  std::size_t maxQueuedBytes = std::size_t{4} * 1024 * 1024;  // per stream client before it is dropped
  std::chrono::seconds ioTimeout{5};                          // a client's read or write
  std::chrono::milliseconds commandTimeout{3000};  // waiting for the loop to answer a steering request
};

class ServerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A steering request as the loop receives it: the action ("speed", "light"
// or "opMode", as in the scenario format) and the request body, JSON text.
struct Command {
  std::string action;
  std::string body;
};
// Runs on the activity thread: applies the command to its board and returns
// "", or changes nothing and returns why (a message naming the field).
using CommandHandler = std::function<std::string(Command const&)>;
// Hands a task to the activity thread, from any thread.
using Poster = std::function<void(std::function<void()>)>;

// Threading. The server answers requests on a pool of its own threads
// (cpp-httplib); the boards live on the activity thread. The two meet in
// three places only:
// - snapshots: the activity thread publishes each board's snapshot (at the
//   end of a loop pass) with snapshotIs; requests read the latest copy under
//   a lock and never see a record;
// - the stream: event-log lines and snapshots go through a StreamHub, whose
//   publish never waits for a client;
// - steering: a request is handed to the activity thread as a task (the
//   poster given at construction, the loop's postIs); the task runs the
//   board's command handler, which validates and applies or refuses, and
//   the request thread waits for its answer a bounded time.
// A slow or stuck client therefore holds one server thread at most until its
// read or write times out, never the loop.
class BoardServer {
 public:
  // Recent history: ten minutes of each board's snapshots (BoardHistory)
  // and the last kRecentLines event-log lines of each kind (LogTail). A
  // stream starts with them (a "history" event), so that a page opened in
  // the middle of a run draws its charts and log tail at once.
  static constexpr std::size_t kRecentLines = LogTail::kLinesPerKind;

  BoardServer(ServerOptions options, Poster poster);
  ~BoardServer();
  BoardServer(BoardServer const&) = delete;
  BoardServer& operator=(BoardServer const&) = delete;

  // Adds a board; its handler runs on the activity thread. Before start().
  // Boards are keyed by cell: one server serves one board or several, every
  // metric carries its cell, and requests name a board with ?cell=N (the
  // only board when there is one).
  void boardIs(unsigned cell, CommandHandler handler);

  // From the activity thread: the board's latest state, and one event-log
  // line (JSON text) for the stream.
  void snapshotIs(BoardSnapshot snapshot);
  void logLineIs(std::string const& line);
  // From the activity thread: the process's own figures for /metrics (its
  // state database links, its loop), taken where they live.
  void processFiguresIs(ProcessFigures figures);
  bool streaming() const { return hub_.hasSubscribers(); }

  // Binds and starts serving on the server's threads; ServerError when the
  // address cannot be bound. The threads start with SIGINT, SIGTERM and
  // SIGHUP blocked, so that those signals always reach the activity thread's
  // handler.
  void start();
  // The port bound (the chosen one when the options asked for 0).
  int port() const { return port_; }
  std::string url() const;
  // Ends every stream, stops accepting and joins the server's threads.
  void stop();

 private:
  struct Board {
    CommandHandler handler;
    std::shared_ptr<BoardSnapshot const> snapshot;
    BoardHistory recent;
  };
  void routes();
  // The board a request names (?cell=N), or null with the response filled in.
  std::shared_ptr<BoardSnapshot const> requestedBoard(httplib::Request const& req, httplib::Response& res,
                                                      unsigned* cell);
  void steer(char const* action, httplib::Request const& req, httplib::Response& res);
  void stream(httplib::Response& res);
  nlohmann::ordered_json boardJson(BoardSnapshot const& snapshot) const;
  // What a stream starts with: the recent snapshots of every board and the
  // recent event-log lines, oldest first, and each board's latest snapshot.
  // Taken under publishing_.
  struct Recent {
    std::vector<std::shared_ptr<BoardSnapshot const>> boards;
    std::vector<std::string> lines;
    std::vector<std::shared_ptr<BoardSnapshot const>> current;
  };
  Recent recent() const;
  // The history event's JSON text: {"boards": [snapshot...], "log":
  // [{"cell": N, "line": ...}...]}.
  std::string historyText(Recent const& recent) const;

  ServerOptions const options_;
  Poster const poster_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::atomic<bool> listenEnded_{false};
  int port_ = 0;
  StreamHub hub_;
  // Held while something is published, and while a stream starts with the
  // history and subscribes, so that a new stream misses nothing and repeats
  // nothing. Taken before mutex_.
  std::mutex publishing_;
  LogTail recentLines_;  // under publishing_
  mutable std::mutex mutex_;
  std::map<unsigned, Board> boards_;
  std::shared_ptr<ProcessFigures const> process_;  // under mutex_
  // One scrape renders at a time, into the renderer's kept text; the
  // snapshots it reads are held meanwhile. Taken before mutex_.
  std::mutex rendering_;
  MetricsRenderer renderer_;
  std::vector<std::shared_ptr<BoardSnapshot const>> scraped_;
  std::vector<BoardSnapshot const*> scrapedBoards_;
};

}  // namespace Http
