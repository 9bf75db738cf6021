// Http::ConnectionGate: the board's server's listening socket, and who gets
// in. It accepts connections on a thread of its own, counts them (all
// together, and per client address), gives each admitted one a thread of its
// own that serves it from start to close, and refuses the others at once
// with 503 and a one-line text (over TLS, where a plain answer would be
// noise, it just closes them).
//
// A connection's thread spends its life blocked in poll on the client or on
// the server's stop descriptor: idle or slow clients cost a stack and a
// descriptor, not CPU, and every wait has a deadline (ServerLimits). The caps
// are the thread caps; they are lowered to fit the process's descriptor
// limit. A connection closed while its client may still be sending (a
// refused body) lingers without a thread: the acceptor reads and drops what
// comes for a moment, then closes it. stop() makes the stop descriptor readable, which ends every wait of
// every connection, and returns once every connection's thread has finished.
//
// Every thread the gate starts has SIGINT, SIGTERM and SIGHUP blocked, so
// that those signals always reach the activity thread's handler.
#pragma once
#include <netinet/in.h>
#include <openssl/types.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/http/ClientConnection.h"
#include "bridge/http/ServerCounters.h"
#include "bridge/http/ServerLimits.h"

namespace Http {

class ConnectionGate {
 public:
  using Clock = std::chrono::steady_clock;
  // Serves one connection, on its own thread, until it is to be closed.
  using Serve = std::function<void(ClientConnection& connection, Clock::time_point accepted)>;

  ConnectionGate(ServerLimits const& limits, ServerCounters& counters);
  ~ConnectionGate();
  ConnectionGate(ConnectionGate const&) = delete;
  ConnectionGate& operator=(ConnectionGate const&) = delete;

  // Binds host:port (port 0: a free one) and listens; ServerError
  // ("cannot serve HTTP on HOST:PORT: why") when it cannot.
  void listen(std::string const& host, int port);
  int port() const { return port_; }
  // The address bound is a loopback one (127.0.0.0/8, ::1).
  bool loopback() const { return loopback_; }
  int listener() const { return listenFd_; }
  std::size_t maxConnections() const { return maxConnections_; }

  // Starts accepting; tls null for plain HTTP.
  void start(SSL_CTX* tls, Serve serve);
  void stop();

  // A thread that starts with the stop signals blocked.
  static std::thread quietThread(std::function<void()> body);

 private:
  struct Lingering {
    int fd = -1;
    Clock::time_point until{};
    std::size_t dropped = 0;
  };
  void acceptLoop();
  void acceptWaiting();
  void lingerIs(int fd);
  // Reads and drops what a lingering client sent; false once it is to close.
  static bool drained(Lingering& l);
  void admit(int fd, sockaddr_storage const& peer);
  void refuse(int fd, Refusal why, std::string const& text) const;
  void released(std::string const& address);

  ServerLimits const& limits_;
  ServerCounters& counters_;
  std::size_t maxConnections_;
  std::size_t maxPerClient_;
  int listenFd_ = -1;
  int stopFd_ = -1;  // an eventfd, readable once stopping
  int wakeFd_ = -1;  // an eventfd: a connection began to linger
  int port_ = 0;
  bool loopback_ = false;
  SSL_CTX* tls_ = nullptr;
  Serve serve_;
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable allClosed_;
  bool stopping_ = false;                         // under mutex_
  std::size_t open_ = 0;                          // under mutex_
  std::map<std::string, std::size_t> perClient_;  // under mutex_
  std::vector<Lingering> lingering_;              // under mutex_; then the acceptor's
};

}  // namespace Http
