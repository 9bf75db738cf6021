/*
 * Serves the boards' state over HTTP and hands steering requests to the simulator's loop. Each
 * connection runs serve, which waits for a request head and gives it to the library; admit checks
 * it before any body is read, and the handlers answer from boards_, guarded by mutex_, or stream
 * from hub_. Snapshots and log lines enter under publishing_, so that a new stream's history and
 * its live events join without gap or repeat. Steering runs the other way: steer posts the board's
 * handler through poster_ and waits for its result. Where both locks are held, publishing_ is
 * taken first.
 */
#include "bridge/http/BoardServer.h"

#include <httplib.h>

#include <cerrno>
#include <cstring>
#include <future>

#include "bridge/http/Assets.h"
#include "bridge/http/MetricsText.h"
#include "bridge/http/ServerMetricsText.h"
#include "bridge/http/SnapshotJson.h"

namespace Http {

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
constexpr char const* kJson = "application/json";
constexpr char const* kText = "text/plain; charset=utf-8";

// The dashboard loads its own script, style and Chart.js, talks to its own
// server and nothing else, and may not be framed (its steering controls
// could be clicked through another site's page).
constexpr char const* kPagePolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// What a path is, for who may ask it what.
enum class Kind { page, read, stream, steer };

struct Route {
  std::string path;
  Kind kind;
};

// The text of the Allow header. OPTIONS stands in both lists although methodServed rejects it,
// because admit answers it before asking methodServed.
char const* allowedMethods(Kind kind) { return kind == Kind::steer ? "POST, OPTIONS" : "GET, HEAD, OPTIONS"; }

// HEAD goes with GET: the library answers it through the GET handler and leaves the body out.
bool methodServed(Kind kind, std::string const& method) {
  return kind == Kind::steer ? method == "POST" : method == "GET" || method == "HEAD";
}

// Gives errors one shape, a JSON object with the member "error". The filled body also matters
// later: the error handler in routes leaves an answer alone when its body is not empty.
void answer(httplib::Response& res, int status, std::string const& error) {
  res.status = status;
  res.set_content(Json{{"error", error}}.dump() + "\n", kJson);
}

// The connection the current request came by: each is served on a thread
// of its own, and the library runs a request's handlers on that thread.
thread_local ClientConnection* tConnection = nullptr;

// Sets tConnection while serve works on a connection and clears it on every way out. It cannot be
// copied, since a copy's destructor would clear the pointer while the connection is still being
// served.
class ConnectionScope {
 public:
  explicit ConnectionScope(ClientConnection& c) { tConnection = &c; }
  ~ConnectionScope() { tConnection = nullptr; }
  ConnectionScope(ConnectionScope const&) = delete;
  ConnectionScope& operator=(ConnectionScope const&) = delete;
};

// Precondition: a ConnectionScope is alive on this thread, otherwise this dereferences null. The
// end of a stream tests tConnection itself instead of relying on that.
ClientConnection& current() { return *tConnection; }

// One decimal at most, cut off and not rounded: 10000 ms gives "10 s", 2500 ms "2.5 s" and 1299 ms
// "1.2 s".
std::string seconds(std::chrono::milliseconds t) {
  std::string text = std::to_string(t.count() / 1000);
  if (t.count() % 1000 != 0) text += "." + std::to_string(t.count() % 1000 / 100);
  return text + " s";
}

// Digits only, so a sign, a blank or a hex prefix gives nothing, while leading zeros pass ("007"
// is 7). Five characters keep the sum at 99999 or less, so it cannot overflow before the range
// test: "65535" passes, "65536" does not.
std::optional<unsigned> cellOf(std::string const& text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned long cell = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    cell = cell * 10 + static_cast<unsigned>(c - '0');
  }
  if (cell > 65535) return std::nullopt;
  return static_cast<unsigned>(cell);
}

// The cell of a stream's log entry, {"cell": N, "line": ...} as the
// program hands it over (nothing for a line of no one board).
std::optional<unsigned> cellOfEntry(std::string_view entry) {
  // The number must follow the colon at once: an entry that begins {"cell":12, gives 12. With no
  // digit there, cellOf gets an empty text and returns nothing.
  std::string_view const opening = "{\"cell\":";
  if (entry.substr(0, opening.size()) != opening) return std::nullopt;
  std::string_view const rest = entry.substr(opening.size());
  return cellOf(std::string(rest.substr(0, rest.find_first_not_of("0123456789"))));
}

// The parameters are a multimap, so a name given twice appears twice here; admit needs that to
// find repetitions.
std::vector<std::string> parameterNames(httplib::Request const& req) {
  std::vector<std::string> names;
  names.reserve(req.params.size());
  for (auto const& [name, value] : req.params) names.push_back(name);
  return names;
}

}  // namespace

// The library's request parser, router and writer, driven by the server's
// own connections instead of its accept loop.
class BoardServer::Router : public httplib::Server {
 public:
  // Opens up the library's protected request function. last makes the answer announce that the
  // connection closes; clientCloses comes back true when the request itself asks for that.
  bool serveRequest(httplib::Stream& stream, bool last, bool& clientCloses) {
    return process_request(stream, last, clientCloses, nullptr);
  }
  // Content providers (the stream) go on while the library believes its
  // listening socket open; the server's stop closes it for them.
  void servingIs(bool serving, int fd) { svr_sock_ = serving ? fd : INVALID_SOCKET; }
};

namespace {

std::vector<Route> const& routeTable() {
  // Built once, at first use, even if several threads arrive together. It has to name the same
  // paths as routes registers: admit answers 404 for a path missing here, before the library looks
  // for a handler.
  static std::vector<Route> const table = [] {
    std::vector<Route> t;
    // Nine is the five read paths, the stream and the three steering paths.
    t.reserve(kAssets.size() + 9);
    for (Asset const& asset : kAssets) t.push_back({asset.path, Kind::page});
    for (char const* path : {"/metrics", "/api/board", "/api/boards", "/healthz", "/readyz"}) {
      t.push_back({path, Kind::read});
    }
    t.push_back({"/api/stream", Kind::stream});
    for (char const* path : {"/api/speed", "/api/light", "/api/opMode"}) t.push_back({path, Kind::steer});
    return t;
  }();
  return table;
}

// An exact match, so "/api/board/" is unknown and gives null. The pointer stays valid because the
// table never changes once built.
Route const* routeOf(std::string const& path) {
  for (Route const& r : routeTable()) {
    if (r.path == path) return &r;
  }
  return nullptr;
}

}  // namespace

// Nothing listens until start, so boards can be registered with boardIs beforehand.
BoardServer::BoardServer(ServerOptions options, Poster poster)
    : options_(std::move(options)),
      poster_(std::move(poster)),
      hosts_(options_.host, options_.allowedHosts),
      refusalBudget_(options_.limits.refusalLinesPerSecond),
      router_(std::make_unique<Router>()),
      gate_(options_.limits, counters_),
      hub_(options_.limits.maxStreams, options_.limits.maxStreamLagBytes, options_.limits.streamStalled) {}

// This runs stop again when the owner has already called it, so each step in stop must bear being
// repeated.
BoardServer::~BoardServer() { stop(); }

// Creates the entry for a new cell, so a board can be known before it has published;
// requestedBoard answers 503 for it until then. An empty handler means that steer answers 403.
void BoardServer::boardIs(unsigned cell, CommandHandler handler) {
  std::lock_guard lock(mutex_);
  boards_[cell].handler = std::move(handler);
}

void BoardServer::snapshotIs(BoardSnapshot snapshot) {
  // One immutable object is shared by the board's current state, its history and the requests that
  // read it, so a reader can go on using it after mutex_ is released and a newer snapshot has
  // come.
  auto shared = std::make_shared<BoardSnapshot const>(std::move(snapshot));
  // Held across both storing and publishing. A stream that subscribed between the two would get
  // this snapshot twice, once in its history and once live.
  std::lock_guard publishing(publishing_);
  {
    std::lock_guard lock(mutex_);
    Board& board = boards_[shared->cell];
    board.snapshot = shared;
    board.recent.add(shared);
  }
  // The text is built outside mutex_, so requests that read boards do not wait for it, and not at
  // all when the hub has no use for this cell.
  if (hub_.wanted(shared->cell)) hub_.publish("board", boardJson(*shared).dump(), shared->cell);
}

// The line has to be valid JSON, because historyText puts it into its own text without quoting.
// Keeping and publishing it under one lock has the same reason as in snapshotIs.
void BoardServer::logLineIs(std::string const& line, std::optional<unsigned> cell) {
  std::lock_guard publishing(publishing_);
  recentLines_.add(line);
  hub_.publish("log", line, cell);
}

// stream calls this with publishing_ held, so neither lines nor snapshots can change between the
// two halves, although the lines are read before mutex_ is taken.
BoardServer::Recent BoardServer::recent(std::optional<unsigned> cell) const {
  Recent r;
  r.lines = recentLines_.lines();
  if (cell) {
    // An entry without a cell gives an empty optional, which differs from every named cell, so
    // general lines are left out of a single board's history.
    auto const other = [&](std::string const& line) { return cellOfEntry(line) != cell; };
    r.lines.erase(std::remove_if(r.lines.begin(), r.lines.end(), other), r.lines.end());
  }
  std::lock_guard lock(mutex_);
  // One board's whole history, or every board's share of that much.
  std::size_t const share = cell || boards_.size() <= 1
                                ? BoardHistory::kCapacity
                                : std::max<std::size_t>(1, BoardHistory::kCapacity / boards_.size());
  for (auto const& [c, board] : boards_) {
    if (cell && c != *cell) continue;
    // The newest snapshots are the ones kept: with 4 boards the share is 301 / 4 = 75 each. Sizes
    // are unsigned, so the comparison must come before the subtraction, which would wrap.
    std::size_t const skipped = board.recent.size() > share ? board.recent.size() - share : 0;
    r.boards.insert(r.boards.end(), std::next(board.recent.begin(), static_cast<std::ptrdiff_t>(skipped)),
                    board.recent.end());
    // The newest snapshot is listed here as well as in the history, because stream sends it once
    // more as a "board" event of its own.
    if (board.snapshot) r.current.push_back(board.snapshot);
  }
  return r;
}

// Log lines are JSON text already: spliced in as they are.
std::string BoardServer::historyText(Recent const& recent) const {
  std::string text = "{\"boards\":[";
  // Empty before the first element and "," after it, so an empty list comes out as [] and no comma
  // trails.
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

// A board as every answer shows it: its snapshot, whether it takes
// steering, and whether steering needs the token.
nlohmann::ordered_json BoardServer::boardJson(BoardSnapshot const& snapshot) const {
  Json j = snapshotJson(snapshot);
  j["control"] = options_.control;
  // With control off this is false even if a token is set, since admitSteering then refuses before
  // it looks at any token.
  j["controlToken"] = options_.control && options_.token != nullptr;
  return j;
}

// An IPv6 address contains colons and has to stand in brackets, or its last group would run into
// the port.
std::string BoardServer::url() const {
  std::string const host =
      options_.host.find(':') != std::string::npos ? "[" + options_.host + "]" : options_.host;
  return std::string(options_.tls ? "https" : "http") + "://" + host + ":" + std::to_string(port()) + "/";
}

// The order matters: the handlers exist before the port opens, and the router knows the listening
// socket before the first connection is served, as the library would otherwise end a stream at
// once.
void BoardServer::start() {
  routes();
  gate_.listen(options_.host, options_.port);
  router_->servingIs(true, gate_.listener());
  gate_.start(
      options_.tls ? options_.tls->context() : nullptr,
      [this](ClientConnection& c, ConnectionGate::Clock::time_point accepted) { serve(c, accepted); });
}

// The flag, the hub and the router come before the gate, so that steer's wait and the streams are
// already ending when the gate stops. steer notices the flag within about 50 ms.
void BoardServer::stop() {
  stopping_ = true;
  hub_.close();
  router_->servingIs(false, -1);
  gate_.stop();
}

void BoardServer::serve(ClientConnection& c, ConnectionGate::Clock::time_point accepted) {
  ServerLimits const& limits = options_.limits;
  // One deadline covers the TLS handshake and the first request head together. It counts from the
  // accept, so time the connection spent waiting for this thread is included.
  ConnectionGate::Clock::time_point const headBy = accepted + limits.headTimeout;
  if (c.https() && !c.handshake(headBy)) {
    counters_.refused(Refusal::tlsHandshake);
    return;
  }
  ConnectionScope const scope(c);
  for (std::size_t served = 0;; ++served) {
    bool const first = served == 0;
    // The first head has what is left of headBy. A kept connection gets a fresh idleTimeout,
    // counted from the end of the answer before.
    ClientConnection::Head const head =
        first ? c.awaitHead(headBy, headBy) : c.awaitHead(Clock::now() + limits.idleTimeout, std::nullopt);
    // A kept connection that times out before a new head begins was merely idle: it is neither
    // counted nor answered and ends at the test for a complete head below. A first head that never
    // began is counted, but gets no 408.
    if (head == ClientConnection::Head::timedOut && (first || c.headBegun())) {
      counters_.refused(Refusal::headTimeout);
      if (c.headBegun()) {
        c.answer(408, "Request Timeout",
                 "the request head did not arrive within " + seconds(limits.headTimeout));
      }
      return;
    }
    if (head == ClientConnection::Head::tooLarge) {
      counters_.refused(Refusal::headTooLarge);
      c.answer(431, "Request Header Fields Too Large",
               "the request head is larger than " + std::to_string(limits.maxHeadBytes) + " bytes");
      return;
    }
    if (head != ClientConnection::Head::complete) return;
    // served counts finished requests, so with a limit of 100 the request that finds 99 is the
    // last. A stopping server makes the current one the last as well.
    bool const last = served + 1 >= limits.maxRequestsPerConnection || stopping_;
    bool clientCloses = false;
    bool const written = router_->serveRequest(c, last, clientCloses);
    // Bytes of an unread body would be taken for the next request's head, so the connection is
    // also asked whether it can be used again.
    if (!written || last || clientCloses || !c.reusable()) return;
  }
}

void BoardServer::routes() {
  Router& s = *router_;
  s.set_payload_max_length(options_.limits.maxBodyBytes);
  // Only what the answers' Keep-Alive header says: the connection's own
  // loop keeps these.
  s.set_keep_alive_timeout(
      std::chrono::duration_cast<std::chrono::seconds>(options_.limits.idleTimeout).count());
  s.set_keep_alive_max_count(options_.limits.maxRequestsPerConnection);
  for (Asset const& asset : kAssets) {
    // asset refers to an element of the global kAssets, not to a loop copy, so the captured
    // reference outlives this loop.
    s.Get(asset.path, [&asset](httplib::Request const&, httplib::Response& res) {
      res.set_content(asset.content.data(), asset.content.size(),
                      std::string(asset.contentType) + "; charset=utf-8");
    });
  }
  s.Get("/metrics", [this](httplib::Request const&, httplib::Response& res) {
    // Snapshots are copied under the lock and turned into text after it is released. A board that
    // has not published yet is left out.
    std::vector<BoardSnapshot> boards;
    {
      std::lock_guard lock(mutex_);
      for (auto const& [cell, board] : boards_) {
        if (board.snapshot) boards.push_back(*board.snapshot);
      }
    }
    res.set_content(metricsText(boards) + serverMetricsText({options_.version, counters_.open(),
                                                             hub_.subscribers(), &counters_}),
                    kMetricsContentType);
  });
  s.Get("/api/board", [this](httplib::Request const& req, httplib::Response& res) {
    // On null, requestedBoard has already written the error into res.
    if (auto const board = requestedBoard(req, res, nullptr)) {
      res.set_content(boardJson(*board).dump() + "\n", kJson);
    }
  });
  s.Get("/api/boards", [this](httplib::Request const&, httplib::Response& res) {
    // Made an array from the start, so that without any snapshot the answer is [] with status 200,
    // where /api/board would give 503.
    Json all = Json::array();
    std::lock_guard lock(mutex_);
    for (auto const& [cell, board] : boards_) {
      if (!board.snapshot) continue;
      all.push_back(boardJson(*board.snapshot));
    }
    res.set_content(all.dump() + "\n", kJson);
  });
  s.Get("/healthz", [this](httplib::Request const&, httplib::Response& res) {
    ServerHealth::Answer const a = health_.alive();
    res.status = a.status;
    res.set_content(a.text, kText);
  });
  s.Get("/readyz", [this](httplib::Request const&, httplib::Response& res) {
    ServerHealth::Answer const a = health_.ready();
    res.status = a.status;
    res.set_content(a.text, kText);
  });
  s.Get("/api/stream", [this](httplib::Request const& req, httplib::Response& res) { stream(req, res); });
  for (char const* action : {"speed", "light", "opMode"}) {
    // The reader form leaves the body unread until steer asks for it. action points to a string
    // literal, so the copied pointer stays valid.
    s.Post(std::string("/api/") + action,
           [this, action](httplib::Request const& req, httplib::Response& res,
                          httplib::ContentReader const& reader) { steer(action, req, res, reader); });
  }

  // Every check runs before a byte of body is read: before the library's
  // "100 Continue" to a client that asks whether to send its body, and
  // again (for the others) before routing.
  s.set_expect_100_continue_handler([this](httplib::Request const& req, httplib::Response& res) {
    // A client that sends Expect and passes here is checked again before routing, so admit has to
    // bear running twice for one request. Any status but 100 ends the request, so a refusal is
    // counted once.
    return admit(req, res) ? 100 : res.status;
  });
  s.set_pre_routing_handler([this](httplib::Request const& req, httplib::Response& res) {
    return admit(req, res) ? httplib::Server::HandlerResponse::Unhandled
                           : httplib::Server::HandlerResponse::Handled;
  });
  s.set_post_routing_handler([](httplib::Request const&, httplib::Response& res) {
    res.set_header("X-Content-Type-Options", "nosniff");
    // A prefix test, because "; charset=utf-8" follows the type.
    bool const page = res.get_header_value("Content-Type").rfind("text/html", 0) == 0;
    if (page) res.set_header("Content-Security-Policy", kPagePolicy);
    // With no-cache a browser may keep the page but must ask again before using it; other answers
    // are not stored at all, unless their handler has set the header itself.
    if (!res.has_header("Cache-Control")) res.set_header("Cache-Control", page ? "no-cache" : "no-store");
  });
  s.set_exception_handler([](httplib::Request const&, httplib::Response& res, std::exception_ptr const&) {
    answer(res, 500, "internal error");
  });
  s.set_error_handler(
      httplib::Server::HandlerWithResponse([this](httplib::Request const& req, httplib::Response& res) {
        // The library also calls this for errors that the handlers here have answered; those have
        // a body and pass unchanged. An empty body means that the library itself turned the
        // request away.
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        switch (res.status) {
          case 404: answer(res, 404, "nothing at " + req.path); break;
          case 413: answer(res, 413, "the request body is too large"); break;
          case 414: answer(res, 414, "the request target is too long"); break;
          case 400:
            // Counted here because this 400 did not go through refuse, which does its own
            // counting.
            counters_.refused(Refusal::malformed);
            answer(res, 400, "malformed request");
            break;
          default: answer(res, res.status, "HTTP status " + std::to_string(res.status)); break;
        }
        return httplib::Server::HandlerResponse::Handled;
      }));
}

// Returns false so that admit and admitSteering can return its result directly. The route may be
// null, as the Host and query checks run before the path is looked up; a GET on a steering path is
// counted but not logged.
bool BoardServer::refuse(httplib::Request const& req, httplib::Response& res, Refusal why, int status,
                         std::string const& message) {
  counters_.refused(why);
  answer(res, status, message);
  Route const* route = routeOf(req.path);
  if (route && route->kind == Kind::steer && req.method == "POST") logRefusal(req, message);
  return false;
}

bool BoardServer::admit(httplib::Request const& req, httplib::Response& res) {
  ClientConnection& c = current();
  std::string const length = req.get_header_value("Content-Length");
  // The exact text "0" means no body, while "00" is treated as one.
  bool const body = req.has_header("Transfer-Encoding") || (!length.empty() && length != "0");
  // Recorded before the first check, so that the connection knows of a waiting body even if the
  // request is refused.
  c.bodyExpectedIs(body);
  // Nothing may be read until admitSteering has passed the request and set a real allowance.
  c.bodyAllowanceIs(0);

  // get_header_value returns a single value, so a second Host would go unnoticed without this
  // count.
  if (req.get_header_value_count("Host") != 1) {
    return refuse(req, res, Refusal::host, 400, "a request needs one Host header");
  }
  std::string const host = req.get_header_value("Host");
  // A foreign page whose name resolves to this server would be of the same origin to the browser.
  // Its Host header still carries that name and is turned away here; the origin check in
  // admitSteering depends on this.
  if (!hosts_.allows(host)) {
    return refuse(req, res, Refusal::host, 421,
                  "this server does not answer for the host " + quotedText(host) +
                      " (it answers for the address it serves, localhost and loopback addresses; "
                      "--serve-allow-host adds a name)");
  }
  // With ?cell=1&cell=2 a handler would read one value and silently ignore the other.
  if (auto const twice = repeatedName(parameterNames(req))) {
    return refuse(req, res, Refusal::query, 400, *twice + ": given more than once");
  }
  Route const* route = routeOf(req.path);
  if (!route) {
    answer(res, 404, "nothing at " + req.path);
    return false;
  }
  // Here false means answered, not refused. The 204 carries no cross-origin permission, so a
  // browser's preflight for another site's page fails; the media type check in admitSteering
  // relies on that.
  if (req.method == "OPTIONS") {
    res.status = 204;
    res.set_header("Allow", allowedMethods(route->kind));
    return false;
  }
  if (!methodServed(route->kind, req.method)) {
    res.set_header("Allow", allowedMethods(route->kind));
    return refuse(req, res, Refusal::method, 405,
                  req.method + " is not served here (allowed: " + allowedMethods(route->kind) + ")");
  }
  if (route->kind == Kind::steer) return admitSteering(req, res);
  if (body)
    return refuse(req, res, Refusal::body, 413, req.method + " " + req.path + " takes no request body");
  return true;
}

// The order decides what a client hears first: steering switched off, then a foreign origin, the
// token, the media type and last the body's length. Host must have been checked already, since the
// origin is compared with it.
bool BoardServer::admitSteering(httplib::Request const& req, httplib::Response& res) {
  ClientConnection& c = current();
  if (!options_.control) {
    return refuse(req, res, Refusal::steeringOff, 403,
                  "steering is off (start the simulator with --serve-control to allow it)");
  }
  // A browser names the page a request comes from; a page of another site
  // may not steer, whatever else its request gets right.
  if (req.has_header("Origin")) {
    // A request without Origin skips this check, so that clients other than browsers can steer;
    // the token, if there is one, still applies to them.
    std::string const origin = req.get_header_value("Origin");
    if (req.get_header_value_count("Origin") != 1 ||
        !sameOrigin(origin, req.get_header_value("Host"), c.https())) {
      return refuse(
          req, res, Refusal::origin, 403,
          "steering refused: the request comes from another site's page (Origin " + quotedText(origin) + ")");
    }
  }
  if (options_.token) {
    std::string const authorization = req.get_header_value("Authorization");  // the credentials point into it
    // A repeated Authorization header counts as none, so its sender is asked for the token and not
    // told that it is wrong.
    auto const presented =
        req.get_header_value_count("Authorization") == 1 ? bearerCredentials(authorization) : std::nullopt;
    if (!presented || !options_.token->matches(*presented)) {
      // HTTP requires a 401 to carry a challenge that names the scheme to use.
      res.set_header("WWW-Authenticate", "Bearer realm=\"sb820\"");
      return refuse(req, res, Refusal::token, 401,
                    presented ? "steering refused: wrong token"
                              : "steering needs the token: send Authorization: Bearer <token>");
    }
  }
  // A JSON body only: a browser sends no cross-site request of that type
  // without asking first (and this server never agrees).
  if (req.get_header_value_count("Content-Type") != 1 ||
      !isJsonMediaType(req.get_header_value("Content-Type"))) {
    return refuse(req, res, Refusal::mediaType, 415, "send the body as Content-Type: application/json");
  }
  std::size_t const max = options_.limits.maxBodyBytes;
  std::string const encoding = req.get_header_value("Transfer-Encoding");
  if (req.has_header("Transfer-Encoding")) {
    // Chunked has to be the only coding, with no Content-Length beside it: with both, two readers
    // could disagree about where the body ends and take the rest for another request.
    bool const chunked = req.get_header_value_count("Transfer-Encoding") == 1 && isChunkedOnly(encoding) &&
                         !req.has_header("Content-Length");
    if (!chunked) {
      return refuse(req, res, Refusal::body, 400,
                    "send the body with a Content-Length or as Transfer-Encoding: chunked, not both");
    }
    // As much again for the chunks' framing.
    c.bodyAllowanceIs(2 * max + 1024);
    // The allowance includes framing (9216 bytes for a limit of 4096), so steer still has to hold
    // the decoded body to max.
    return true;
  }
  std::string const length = req.get_header_value("Content-Length");
  // Nineteen digits give at most 9999999999999999999, which is below 2 to the power of 64, and
  // digits are all that passes, so stoull below cannot throw. A longer text is refused even if it
  // is mostly zeros.
  if (req.get_header_value_count("Content-Length") != 1 || length.empty() || length.size() > 19 ||
      length.find_first_not_of("0123456789") != std::string::npos) {
    return refuse(req, res, Refusal::body, 411, "send the body with a Content-Length or as chunks");
  }
  std::uint64_t const declared = std::stoull(length);
  if (declared > max) {
    return refuse(req, res, Refusal::body, 413,
                  "the request body is too large: more than " + std::to_string(max) + " bytes");
  }
  // Cannot be cut by the cast, as declared is at most max here. A length of 0 is accepted and
  // gives the handler an empty body.
  c.bodyAllowanceIs(static_cast<std::size_t>(declared));
  return true;
}

void BoardServer::logRefusal(httplib::Request const& req, std::string const& message) {
  if (!refusalHandler_) return;
  std::uint64_t unwritten = 0;
  // Refusals over the budget are dropped, so a flood of them cannot fill the log; unwritten is
  // filled here and travels with the line that does get out.
  if (!refusalBudget_.take(LineBudget::Clock::now(), &unwritten)) return;
  ClientConnection const& c = current();
  // Everything is copied, because the posted call may run after this request and its connection
  // have gone.
  RefusedCommand refused{namedCell(req), req.method + " " + req.path + ": " + message,
                         Sender{c.https() ? "https" : "http", c.endpoint()}, unwritten};
  try {
    poster_([handler = refusalHandler_, refused] { handler(refused); });
  } catch (std::exception const&) {
    // The loop has gone (the run is ending): nothing left to log into.
  }
}

// For the log only: it writes no answer, and a malformed or unknown cell simply gives nothing.
// With a single board, a request that names no cell means that one.
std::optional<unsigned> BoardServer::namedCell(httplib::Request const& req) const {
  std::lock_guard lock(mutex_);
  if (!req.has_param("cell")) {
    if (boards_.size() == 1) return boards_.begin()->first;
    return std::nullopt;
  }
  auto const cell = cellOf(req.get_param_value("cell"));
  if (!cell || !boards_.count(*cell)) return std::nullopt;
  return cell;
}

std::shared_ptr<BoardSnapshot const> BoardServer::requestedBoard(httplib::Request const& req,
                                                                 httplib::Response& res, unsigned* cellOut) {
  std::lock_guard lock(mutex_);
  std::map<unsigned, Board>::const_iterator it;
  if (req.has_param("cell")) {
    std::string const text = req.get_param_value("cell");
    auto const cell = cellOf(text);
    if (!cell) {
      answer(res, 400, "cell: must be an integer from 0 to 65535, not " + quotedText(text));
      return nullptr;
    }
    // find and not [], so that a request cannot create a board. The lock is held to the end
    // because the iterator points into the map.
    it = boards_.find(*cell);
    if (it == boards_.end()) {
      answer(res, 404, "cell: there is no board in cell " + text);
      return nullptr;
    }
  } else if (boards_.size() == 1) {
    it = boards_.begin();
  } else {
    // Having no board yet is a passing state, hence 503; not saying which of several is meant is
    // the client's mistake, hence 400.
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

void BoardServer::steer(char const* action, httplib::Request const& req, httplib::Response& res,
                        httplib::ContentReader const& reader) {
  ClientConnection& c = current();
  std::size_t const max = options_.limits.maxBodyBytes;
  std::string body;
  bool tooLarge = false;
  bool const read = reader([&](char const* data, std::size_t n) {
    // Tested before appending, so body never grows past max; exactly max bytes still pass.
    if (body.size() + n > max) {
      tooLarge = true;
      return false;
    }
    body.append(data, n);
    return true;
  });
  // Stopping the reader also makes read false, so size has to be tested first, or the client would
  // be told about malformed chunks.
  if (tooLarge || c.bodyOverran()) {
    refuse(req, res, Refusal::body, 413,
           "the request body is too large: more than " + std::to_string(max) + " bytes");
    return;
  }
  if (!read) {
    if (c.bodyTimedOut()) {
      refuse(req, res, Refusal::body, 408,
             "the request body did not arrive within " + seconds(options_.limits.bodyTimeout));
    } else {
      refuse(req, res, Refusal::body, 400, "the request body could not be read (malformed chunks?)");
    }
    return;
  }
  // The whole body has been read by now, so whatever the answer below turns out to be, none of it
  // can be mistaken for a next request.
  c.bodyConsumed();
  unsigned cell = 0;
  auto const board = requestedBoard(req, res, &cell);
  if (!board) return;
  if (!board->running) {
    answer(res, 503, "the run has ended");
    return;
  }
  CommandHandler handler;
  {
    // The handler is copied under the lock, since boardIs may replace it, and is called without
    // the lock.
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
  Command command{action, std::move(body), Sender{c.https() ? "https" : "http", c.endpoint()}};
  try {
    poster_([outcome, handler, command = std::move(command)] {
      // A handler returns an empty text for success and its reason otherwise. An exception is
      // turned into such a reason, so it reaches the client as a 400 and does not escape into the
      // loop.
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
  // In short waits, so that a stopping server does not wait for a loop that has ended.
  Clock::time_point const until = Clock::now() + options_.limits.commandTimeout;
  while (answered.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (stopping_ || Clock::now() >= until) {
      // The posted command is not withdrawn, so it may still run after the client has received
      // this 503.
      answer(res, 503, "the board did not answer in time (has the run ended?)");
      return;
    }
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
    // answer does not log, unlike refuse, so the board's own refusal is logged here; it adds to no
    // refusal count.
    logRefusal(req, error);
    return;
  }
  res.set_content(Json{{"ok", true}, {"action", action}}.dump() + "\n", kJson);
}

void BoardServer::stream(httplib::Request const& req, httplib::Response& res) {
  // requestedBoard does not fit here: a stream without a cell covers all boards, and one for a
  // board that has not published yet is allowed.
  std::optional<unsigned> cell;
  if (req.has_param("cell")) {
    std::string const text = req.get_param_value("cell");
    cell = cellOf(text);
    if (!cell) {
      answer(res, 400, "cell: must be an integer from 0 to 65535, not " + quotedText(text));
      return;
    }
    // Released at the end of this block, before publishing_ is taken below. Holding it longer
    // would reverse the lock order and could deadlock with snapshotIs.
    std::lock_guard lock(mutex_);
    if (!boards_.count(*cell)) {
      answer(res, 404, "cell: there is no board in cell " + text);
      return;
    }
  }
  // What the stream starts with is taken at the instant it subscribes, with
  // nothing published between the two; its text is built afterwards, on
  // this thread, while what the loop publishes waits in the queue.
  std::shared_ptr<StreamHub::Subscription> subscription;
  Recent history;
  {
    std::lock_guard publishing(publishing_);
    subscription = hub_.subscribe("", cell);
    if (subscription) history = recent(cell);
  }
  if (!subscription) {
    counters_.refused(Refusal::streamSlots);
    answer(res, 503, "too many stream clients; try again later");
    return;
  }
  current().sendBufferIs(options_.limits.streamSendBuffer);
  // The page's EventSource reconnects after a drop; tell it how soon. Then
  // the recent history and the boards as they are.
  auto start =
      std::make_shared<std::string>("retry: 2000\n\n" + StreamHub::frame("history", historyText(history)));
  for (auto const& board : history.current) *start += StreamHub::frame("board", boardJson(*board).dump());
  res.set_header("Cache-Control", "no-store");
  // Asks a reverse proxy that knows this header not to hold events back in its buffer.
  res.set_header("X-Accel-Buffering", "no");
  // Shared, like start, because the library keeps the provider in a copyable function object and
  // calls it after this method has returned.
  auto quiet = std::make_shared<int>(0);  // seconds without anything to send
  res.set_chunked_content_provider(
      "text/event-stream",
      [subscription, quiet, start](std::size_t, httplib::DataSink& sink) {
        if (!start->empty()) {
          std::string const first = std::move(*start);
          // A moved-from string may hold anything, so it is cleared explicitly; the test above
          // then sends the opening text once, and later calls turn to the queue.
          start->clear();
          return sink.write(first.data(), first.size());
        }
        std::string data = subscription->next(std::chrono::milliseconds(1000));
        if (data.empty()) {
          // Looked at only after an empty result, so data that next still hands over is sent
          // before the stream ends.
          if (subscription->closed()) return false;
          // Nine empty waits of a second write nothing and ask to be called again; the tenth sends
          // a comment line, which an EventSource ignores.
          if (++*quiet < 10) return true;
          data = ": still here\n\n";  // finds a client that went away
        }
        *quiet = 0;
        return sink.write(data.data(), data.size());
      },
      [this, subscription](bool) {
        // Dropped for falling behind: its queue overflowed, or a write to
        // it did not get through in time.
        if (subscription->overflowed() || (tConnection && tConnection->writeTimedOut())) {
          counters_.refused(Refusal::streamLag);
        }
        // Gives the place back however the stream ended; otherwise departed clients would go on
        // counting against maxStreams.
        hub_.unsubscribe(subscription);
      });
}

}  // namespace Http
