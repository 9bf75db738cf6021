/*
 * Takes in clients, gives each one within the caps a detached thread, and closes the sockets that
 * linger. listen() must succeed before start(), which runs acceptLoop() on its own thread: one
 * poll there watches the listener, the stop and wake descriptors and the lingering sockets, and
 * new clients go through acceptWaiting() to admit(). A connection's thread ends in released(),
 * which lowers the counts admit() raised. mutex_ guards those counts, the lingering list and
 * stopping_; stop() ends the acceptor first, then waits until no connection is open.
 */
#include "bridge/http/ConnectionGate.h"

#include <netdb.h>
#include <poll.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): POSIX signal masks, not in <csignal>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <unordered_set>

#include "bridge/http/ServerOptions.h"

namespace Http {

namespace {

// Also the most connections acceptWaiting() takes in one turn, so that a flood cannot keep the
// acceptor from its lingering sockets and the stop descriptor.
constexpr int kBacklog = 512;
// Descriptors kept for the rest of the process (log files, the state
// database, the plug-in) when the connection cap is fitted to the limit.
constexpr std::size_t kReservedDescriptors = 64;
// After a failed accept for want of descriptors or memory, the acceptor
// waits this long before it tries again, instead of spinning on the
// connection it cannot take.
constexpr std::chrono::milliseconds kAcceptBackOff{100};
// A lingering connection is read (and what comes dropped) for at most this
// long and this much; at most so many linger at once (the oldest is closed
// for a new one).
constexpr std::chrono::milliseconds kLinger{200};
constexpr std::size_t kLingerBytes = std::size_t{64} * 1024;
constexpr std::size_t kMaxLingering = 256;

bool isLoopback(sockaddr_storage const& s) {
  if (s.ss_family == AF_INET) {
    return (ntohl(reinterpret_cast<sockaddr_in const&>(s).sin_addr.s_addr) >> 24) == 127;
  }
  if (s.ss_family == AF_INET6) {
    in6_addr const& a = reinterpret_cast<sockaddr_in6 const&>(s).sin6_addr;
    return IN6_IS_ADDR_LOOPBACK(&a) || (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127);
  }
  return false;
}

int portOf(sockaddr_storage const& s) {
  if (s.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in const&>(s).sin_port);
  if (s.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6 const&>(s).sin6_port);
  return 0;
}

// A soft limit of 1024 leaves 960; one of 128 or less is halved instead, as subtracting the
// reserve could wrap below zero. SIZE_MAX means no known limit.
std::size_t descriptorRoom() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  std::size_t const soft = limit.rlim_cur;
  return soft > 2 * kReservedDescriptors ? soft - kReservedDescriptors : soft / 2;
}

}  // namespace

// A new thread inherits its creator's signal mask, so the signals are blocked before it exists;
// blocking them inside body would leave a gap. The caller's mask is put back on both ways out.
std::thread ConnectionGate::quietThread(std::function<void()> body) {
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

// Lingering sockets hold descriptors but no longer count as open, so up to kMaxLingering, and at
// most half the room, is set aside for them: room for 960 gives 960 - 256 = 704 connections, room
// for 50 gives 25.
ConnectionGate::ConnectionGate(ServerLimits const& limits, ServerCounters& counters)
    : limits_(limits),
      counters_(counters),
      maxConnections_(
          std::min(limits.maxConnections, descriptorRoom() - std::min(descriptorRoom() / 2, kMaxLingering))),
      maxPerClient_(std::min(limits.maxPerClient, maxConnections_)) {}

ConnectionGate::~ConnectionGate() {
  stop();
  if (listenFd_ >= 0) ::close(listenFd_);
  if (stopFd_ >= 0) ::close(stopFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void ConnectionGate::listen(std::string const& host, int port) {
  std::string const where = "cannot serve HTTP on " + host + ":" + std::to_string(port) + ": ";
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string const service = std::to_string(port);
  if (int const e = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); e != 0) {
    throw ServerError(where + ::gai_strerror(e));
  }
  int error = 0;
  // The first address that can be bound is the only one served; error keeps the last failure for
  // the message.
  for (addrinfo const* a = found; a && listenFd_ < 0; a = a->ai_next) {
    int const fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      error = errno;
      continue;
    }
    // A restart may reuse a port its predecessor left in TIME_WAIT; a port
    // some process listens on is refused ("address in use"): no SO_REUSEPORT.
    int const yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, kBacklog) != 0) {
      error = errno;
      ::close(fd);
      continue;
    }
    listenFd_ = fd;
  }
  ::freeaddrinfo(found);
  if (listenFd_ < 0) throw ServerError(where + std::strerror(error ? error : EADDRNOTAVAIL));
  // Asked of the socket, since with port 0 the system chooses the port.
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound), &length);
  port_ = portOf(bound);
  loopback_ = isLoopback(bound);
  stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd_ < 0 || wakeFd_ < 0) throw ServerError(where + std::strerror(errno));
}

void ConnectionGate::start(SSL_CTX* tls, Serve serve) {
  // Set before the thread exists, so the acceptor and the threads it starts read both without a
  // lock.
  tls_ = tls;
  serve_ = std::move(serve);
  acceptor_ = quietThread([this] { acceptLoop(); });
}

// The destructor calls this too; a second call finds the acceptor joined and open_ at 0. It must
// not run on a connection's thread, which counts in open_ and would wait for itself.
void ConnectionGate::stop() {
  if (stopFd_ < 0) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  std::uint64_t const one = 1;
  [[maybe_unused]] ssize_t const w = ::write(stopFd_, &one, sizeof one);
  if (acceptor_.joinable()) acceptor_.join();
  std::unique_lock lock(mutex_);
  allClosed_.wait(lock, [this] { return open_ == 0; });
}

void ConnectionGate::acceptLoop() {
  std::vector<pollfd> fds;
  for (;;) {
    Clock::time_point const now = Clock::now();
    // Lingering sockets follow from index 3. revents starts at 0 each turn, so an interrupted poll
    // reads as nothing ready.
    fds.assign({{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}});
    int timeout = -1;
    {
      std::lock_guard lock(mutex_);
      for (Lingering const& l : lingering_) {
        fds.push_back({l.fd, POLLIN, 0});
        // Rounded up: 0.4 ms left becomes 1, where 0 would make poll return at once, over and
        // over, until the time is up. With none lingering the timeout stays -1, no limit.
        auto const left = std::chrono::ceil<std::chrono::milliseconds>(l.until - now).count();
        timeout = timeout < 0 ? static_cast<int>(std::max<long long>(left, 0))
                              : std::min(timeout, static_cast<int>(std::max<long long>(left, 0)));
      }
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
    if (fds[1].revents != 0) break;
    if (fds[2].revents != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] ssize_t const r = ::read(wakeFd_, &count, sizeof count);
    }
    std::unordered_set<int> ready;
    for (auto p = fds.begin() + 3; p != fds.end(); ++p) {
      if (p->revents != 0) ready.insert(p->fd);
    }
    {
      std::lock_guard lock(mutex_);
      Clock::time_point const after = Clock::now();
      // Kept while its time lasts and the client has not closed or sent too much.
      auto const done = [&](Lingering& l) {
        if (after < l.until && (!ready.count(l.fd) || drained(l))) return false;
        ::close(l.fd);
        return true;
      };
      lingering_.erase(std::remove_if(lingering_.begin(), lingering_.end(), done), lingering_.end());
    }
    if (fds[0].revents != 0) acceptWaiting();
  }
  std::lock_guard lock(mutex_);
  for (Lingering const& l : lingering_) ::close(l.fd);
  lingering_.clear();
}

// Reads until nothing is waiting, which keeps the socket; the client's close (0), an error, or
// kLingerBytes reached over all calls together ends it.
bool ConnectionGate::drained(Lingering& l) {
  char sink[16 * 1024];
  for (;;) {
    ssize_t const r = ::recv(l.fd, sink, sizeof sink, MSG_DONTWAIT);
    if (r > 0) {
      l.dropped += static_cast<std::size_t>(r);
      if (l.dropped >= kLingerBytes) return false;
      continue;
    }
    return r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
  }
}

void ConnectionGate::lingerIs(int fd) {
  {
    std::lock_guard lock(mutex_);
    // The acceptor may already have emptied its list and ended, so a socket added now would stay
    // open.
    if (stopping_) {
      ::close(fd);
      return;
    }
    if (lingering_.size() >= kMaxLingering) {
      ::close(lingering_.front().fd);
      lingering_.erase(lingering_.begin());
    }
    lingering_.push_back({fd, Clock::now() + kLinger, 0});
  }
  // Written once the entry is in the list: a poll already under way does not watch this socket and
  // may have no timeout.
  std::uint64_t const one = 1;
  [[maybe_unused]] ssize_t const w = ::write(wakeFd_, &one, sizeof one);
}

void ConnectionGate::acceptWaiting() {
  // Everything waiting, then back to poll.
  for (int taken = 0; taken < kBacklog; ++taken) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    int const fd =
        ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      admit(fd, peer);
      continue;
    }
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      counters_.refused(Refusal::connections);
      // Polling the stop descriptor instead of sleeping lets stop() cut the wait short.
      pollfd wait{stopFd_, POLLIN, 0};
      ::poll(&wait, 1, static_cast<int>(kAcceptBackOff.count()));
    }
    return;  // EAGAIN (all taken), a connection that went away, or the back-off
  }
}

// The caps are checked and the connection counted under one lock, before its thread starts, so
// stop() waits for it too. With maxPerClient_ 2, a client's third connection finds 2 >= 2 and is
// refused. refuse() runs with mutex_ held, so it must neither lock it nor block.
void ConnectionGate::admit(int fd, sockaddr_storage const& peer) {
  std::string const address = ClientConnection::addressOf(peer);
  {
    std::lock_guard lock(mutex_);
    if (open_ >= maxConnections_) {
      return refuse(fd, Refusal::connections,
                    "too many connections (" + std::to_string(maxConnections_) + " open); try again later");
    }
    auto const from = perClient_.find(address);
    if (from != perClient_.end() && from->second >= maxPerClient_) {
      return refuse(fd, Refusal::clientConnections,
                    "too many connections from " + address + " (" + std::to_string(maxPerClient_) +
                        " open); try again later");
    }
    ++open_;
    ++perClient_[address];
  }
  counters_.opened();
  Clock::time_point const accepted = Clock::now();
  auto connection = std::make_unique<ClientConnection>(fd, peer, tls_, stopFd_, limits_,
                                                       [this](int lingering) { lingerIs(lingering); });
  try {
    // Started from the acceptor, the thread inherits its blocked signals.
    std::thread([this, c = std::move(connection), address, accepted]() mutable {
      serve_(*c, accepted);
      // Before released(): closing may call lingerIs(), and once the count falls the gate may be
      // destroyed.
      c.reset();
      released(address);
    }).detach();
  } catch (std::system_error const&) {
    // No thread to be had: refused like a connection over the cap (the
    // connection, not moved into a thread, closes as this returns).
    released(address);
    counters_.refused(Refusal::connections);
  }
}

void ConnectionGate::released(std::string const& address) {
  counters_.closed();
  std::lock_guard lock(mutex_);
  --open_;
  // Erased at 0, so the map holds only addresses with open connections.
  if (--perClient_[address] == 0) perClient_.erase(address);
  // Under the lock: stop() cannot return (and the gate go) before this call is done.
  allClosed_.notify_all();
}

void ConnectionGate::refuse(int fd, Refusal why, std::string const& text) const {
  counters_.refused(why);
  if (!tls_) {
    std::string const body = text + "\n";
    std::string const answer =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
        std::to_string(body.size()) +
        "\r\nRetry-After: 1\r\nConnection: close\r\nX-Content-Type-Options: nosniff\r\nCache-Control: "
        "no-store\r\n\r\n" +
        body;
    // MSG_DONTWAIT keeps a client from holding up the acceptor; MSG_NOSIGNAL makes a closed peer
    // an error instead of a SIGPIPE.
    [[maybe_unused]] ssize_t const sent =
        ::send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
  }
  ::close(fd);
}

}  // namespace Http
