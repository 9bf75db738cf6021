// Http::BoardServer: the HTTP face of running boards: Prometheus metrics
// (/metrics), a JSON snapshot (/api/board, /api/boards), a live stream of
// snapshots and event-log lines (/api/stream, Server-Sent Events), the
// dashboard page (/), health (/healthz, /readyz), and, when enabled,
// steering (POST /api/speed, /api/light, /api/opMode). Requests run on the
// server's own threads and never touch a record; the activity thread stays
// the only one that does.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/http/BoardHistory.h"
#include "bridge/http/BoardSnapshot.h"
#include "bridge/http/ConnectionGate.h"
#include "bridge/http/LineBudget.h"
#include "bridge/http/LogTail.h"
#include "bridge/http/RequestChecks.h"
#include "bridge/http/ServerCounters.h"
#include "bridge/http/ServerHealth.h"
#include "bridge/http/ServerOptions.h"
#include "bridge/http/StreamHub.h"

namespace httplib {
struct Request;
struct Response;
class ContentReader;
}  // namespace httplib

namespace Http {

// Who sent a steering request, as the event log records it.
struct Sender {
  std::string via;     // "http" or "https"
  std::string client;  // "address:port"
};

// A steering request as the loop receives it: the action ("speed", "light"
// or "opMode", as in the scenario format), the request body (JSON text),
// and who sent it.
struct Command {
  std::string action;
  std::string body;
  Sender from;
};
// Runs on the activity thread: applies the command to its board (its
// "action" line naming the sender) and returns "", or changes nothing and
// returns why (a message naming the field).
using CommandHandler = std::function<std::string(Command const&)>;

// A steering request the server refused, for an "error" line of the event
// log. Handed to the activity thread, at most ServerLimits::
// refusalLinesPerSecond a second; unwritten counts those refused since the
// last one handed over that were not.
struct RefusedCommand {
  std::optional<unsigned> cell;  // the board it was for, when it named one served
  std::string message;           // what was asked and why it was refused
  Sender from;
  std::uint64_t unwritten = 0;
};
using RefusalHandler = std::function<void(RefusedCommand const&)>;
// Hands a task to the activity thread, from any thread.
using Poster = std::function<void(std::function<void()>)>;

// Threading. The server answers every connection on a thread of its own
// (ConnectionGate; cpp-httplib parses, routes and writes); the boards live on
// the activity thread. The two meet in three places only:
// - snapshots: the activity thread publishes each board's snapshot (at the
//   end of a loop pass) with snapshotIs; requests read the latest copy under
//   a lock and never see a record;
// - the stream: event-log lines and snapshots go through a StreamHub, whose
//   publish never waits for a client;
// - steering: a request is handed to the activity thread as a task (the
//   poster given at construction, the loop's postIs); the task runs the
//   board's command handler, which validates and applies or refuses, and
//   the request thread waits for its answer a bounded time.
// A slow or stuck client therefore holds its own connection's thread until
// a deadline, never the loop nor another client.
//
// Who may ask. Every request must be addressed (Host) to a name this server
// answers for (RequestChecks.h; 421 otherwise), name each query parameter
// once, use a method its path serves (OPTIONS answers which) and send a body
// only where one is taken. A steering request must also come from no other
// site's page (Origin), carry the token when there is one, and send JSON;
// every steering request, applied or refused, reaches the event log with who
// sent it. The bounds of what one client may cost are in ServerLimits.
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
  // Where refused steering requests go (on the activity thread). Before start().
  void refusalHandlerIs(RefusalHandler handler) { refusalHandler_ = std::move(handler); }

  // From the activity thread: the board's latest state, and one event-log
  // line (JSON text: {"cell": N, "line": ...}) for the stream, of the board
  // in cell (of no one board without one).
  void snapshotIs(BoardSnapshot snapshot);
  void logLineIs(std::string const& line, std::optional<unsigned> cell = std::nullopt);
  bool streaming() const { return hub_.hasSubscribers(); }

  // What /healthz and /readyz answer; the program fills it in.
  ServerHealth& health() { return health_; }

  // Binds and starts serving on the server's threads; ServerError when the
  // address cannot be bound.
  void start();
  // The port bound (the chosen one when the options asked for 0).
  int port() const { return gate_.port(); }
  // The address bound is a loopback one.
  bool loopback() const { return gate_.loopback(); }
  std::string url() const;
  ServerOptions const& options() const { return options_; }
  // Ends every stream, stops accepting, ends every connection and waits for
  // the server's threads.
  void stop();

 private:
  class Router;
  struct Board {
    CommandHandler handler;
    std::shared_ptr<BoardSnapshot const> snapshot;
    BoardHistory recent;
  };
  void routes();
  void serve(ClientConnection& connection, ConnectionGate::Clock::time_point accepted);
  // Whether the request may go on to its handler: its host, query, method
  // and body, and for steering its origin, token and media type; the answer
  // filled in when not. Runs before any byte of a body is read.
  bool admit(httplib::Request const& req, httplib::Response& res);
  bool admitSteering(httplib::Request const& req, httplib::Response& res);
  // Refuses: counts it, answers, and logs it when it was a steering request.
  bool refuse(httplib::Request const& req, httplib::Response& res, Refusal why, int status,
              std::string const& message);
  void logRefusal(httplib::Request const& req, std::string const& message);
  // The board a request names (?cell=N), or null with the response filled in.
  std::shared_ptr<BoardSnapshot const> requestedBoard(httplib::Request const& req, httplib::Response& res,
                                                      unsigned* cell);
  std::optional<unsigned> namedCell(httplib::Request const& req) const;
  void steer(char const* action, httplib::Request const& req, httplib::Response& res,
             httplib::ContentReader const& reader);
  void stream(httplib::Request const& req, httplib::Response& res);
  nlohmann::ordered_json boardJson(BoardSnapshot const& snapshot) const;
  // What a stream starts with: the recent snapshots and event-log lines,
  // oldest first, and the latest snapshots. Of the board in cell, its whole
  // history; without one, of every board, each with an equal share of one
  // board's history (at least its latest snapshot): a rack's every history
  // would be hundreds of megabytes for every page load. Taken under
  // publishing_.
  struct Recent {
    std::vector<std::shared_ptr<BoardSnapshot const>> boards;
    std::vector<std::string> lines;
    std::vector<std::shared_ptr<BoardSnapshot const>> current;
  };
  Recent recent(std::optional<unsigned> cell) const;
  // The history event's JSON text: {"boards": [snapshot...], "log":
  // [{"cell": N, "line": ...}...]}.
  std::string historyText(Recent const& recent) const;

  ServerOptions const options_;
  Poster const poster_;
  HostPolicy const hosts_;
  ServerCounters counters_;
  ServerHealth health_;
  LineBudget refusalBudget_;
  RefusalHandler refusalHandler_;
  std::unique_ptr<Router> router_;
  ConnectionGate gate_;
  std::atomic<bool> stopping_{false};
  StreamHub hub_;
  // Held while something is published, and while a stream starts with the
  // history and subscribes, so that a new stream misses nothing and repeats
  // nothing. Taken before mutex_.
  std::mutex publishing_;
  LogTail recentLines_;  // under publishing_
  mutable std::mutex mutex_;
  std::map<unsigned, Board> boards_;
};

}  // namespace Http
