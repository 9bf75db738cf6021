/*
 * Moves one client's bytes, plain or TLS, between its socket and the HTTP library, under deadlines
 * and a stop descriptor that ends a wait early. Input gathers in buffer_, where given_ marks how
 * much the library has taken. For each request, awaitHead must first find a whole head; then read
 * hands out that head and, once bodyAllowanceIs has set a limit, the body. Bytes past the body
 * stay buffered for the next awaitHead. receive and transmit try the socket first and wait in
 * waitFor only when it would block.
 */
#include "bridge/http/ClientConnection.h"

#include <arpa/inet.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Http {

namespace {

// What one receive asks for: a head comes in few of these, a body's bytes
// are buffered by as much, so that the library's byte-by-byte line reads
// cost no system call each.
constexpr std::size_t kReceiveChunk = std::size_t{16} * 1024;

int millisecondsUntil(ClientConnection::Clock::time_point deadline) {
  // Rounds up, so that a last fraction of a millisecond becomes a wait of 1 and not a busy loop of
  // zero waits. Past deadlines give 0, a single look; 90 s gives 60,000, and waitFor loops for the
  // rest.
  auto const left = std::chrono::ceil<std::chrono::milliseconds>(deadline - ClientConnection::Clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000));
}

// For a family other than IPv4 or IPv6 the address comes out empty and the port keeps its value.
void addressAndPort(sockaddr_storage const& s, std::string* address, int* port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (s.ss_family == AF_INET) {
    auto const& a = reinterpret_cast<sockaddr_in const&>(s);
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    *port = ntohs(a.sin_port);
  } else if (s.ss_family == AF_INET6) {
    auto const& a = reinterpret_cast<sockaddr_in6 const&>(s);
    // An IPv4 client on an IPv6 socket carries its address in the last four of the 16 bytes;
    // written as plain IPv4, it reads the same whichever socket accepted it.
    if (IN6_IS_ADDR_V4MAPPED(&a.sin6_addr)) {
      inet_ntop(AF_INET, &a.sin6_addr.s6_addr[12], text, sizeof text);
    } else {
      inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
    }
    *port = ntohs(a.sin6_port);
  }
  *address = text;
}

}  // namespace

std::string ClientConnection::addressOf(sockaddr_storage const& peer) {
  std::string address;
  int port = 0;
  addressAndPort(peer, &address, &port);
  return address;
}

ClientConnection::ClientConnection(int fd, sockaddr_storage const& peer, SSL_CTX* tls, int stopFd,
                                   ServerLimits const& limits, Lingerer lingerer)
    : fd_(fd), stopFd_(stopFd), limits_(limits), lingerer_(std::move(lingerer)) {
  addressAndPort(peer, &address_, &port_);
  if (tls) {
    tls_ = SSL_new(tls);
    // When SSL_new fails, tls_ stays null and handshake returns false, so a TLS connection must
    // pass handshake before anything is read from it.
    if (tls_) SSL_set_fd(tls_, fd_);
  }
}

ClientConnection::~ClientConnection() {
  if (tls_) {
    SSL_shutdown(tls_);  // our close_notify, not waiting for the client's
    // SSL_set_fd leaves the descriptor to its caller, so the close below is still needed.
    SSL_free(tls_);
  } else if (!reusable() && lingerer_) {
    ::shutdown(fd_, SHUT_WR);
    // The descriptor now belongs to the lingerer and must not be closed here. Closing a socket
    // with unread input can reset the connection and lose an answer still on its way to the
    // client.
    lingerer_(fd_);
    return;
  }
  ::close(fd_);
}

std::string ClientConnection::endpoint() const {
  bool const v6 = address_.find(':') != std::string::npos;
  // Brackets keep the colons of an IPv6 address apart from the one before the port.
  return (v6 ? "[" + address_ + "]" : address_) + ":" + std::to_string(port_);
}

ClientConnection::Wait ClientConnection::waitFor(short events, Clock::time_point deadline) const {
  for (;;) {
    pollfd fds[2] = {{fd_, events, 0}, {stopFd_, POLLIN, 0}};
    int const n = ::poll(fds, 2, millisecondsUntil(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Wait::failed;
    // Looked at before the client's socket, so that a stop wins even when data is waiting.
    if (fds[1].revents != 0) return Wait::stopped;
    if (fds[0].revents != 0) return Wait::ready;  // an error or a hang-up shows in the next call
    if (Clock::now() >= deadline) return Wait::timedOut;
  }
}

bool ClientConnection::handshake(Clock::time_point deadline) {
  if (!tls_) return false;
  for (;;) {
    int const r = SSL_accept(tls_);
    if (r == 1) return true;
    int const e = SSL_get_error(tls_, r);
    short events = 0;
    if (e == SSL_ERROR_WANT_READ) {
      events = POLLIN;
    } else if (e == SSL_ERROR_WANT_WRITE) {
      events = POLLOUT;
    } else {
      return false;
    }
    // The one deadline covers the whole handshake, however many rounds it takes.
    if (waitFor(events, deadline) != Wait::ready) return false;
  }
}

ssize_t ClientConnection::receive(char* to, std::size_t n, Clock::time_point deadline, Wait* why) {
  for (;;) {
    short events = POLLIN;
    if (tls_) {
      // OpenSSL takes an int length, so a larger request is cut to 1 GiB; the caller gets a short
      // count.
      int const r = SSL_read(tls_, to, static_cast<int>(std::min<std::size_t>(n, 1 << 30)));
      if (r > 0) return r;
      int const e = SSL_get_error(tls_, r);
      // The client's close_notify is an orderly end, reported as 0 just as recv reports one.
      if (e == SSL_ERROR_ZERO_RETURN) return 0;
      // TLS may have to send before it can read on, so the wait is for the direction OpenSSL
      // names, not the one the caller asked for.
      if (e == SSL_ERROR_WANT_WRITE) {
        events = POLLOUT;
      } else if (e != SSL_ERROR_WANT_READ) {
        *why = Wait::failed;
        return -1;
      }
    } else {
      ssize_t const r = ::recv(fd_, to, n, MSG_DONTWAIT);
      if (r >= 0) return r;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        *why = Wait::failed;
        return -1;
      }
    }
    Wait const w = waitFor(events, deadline);
    if (w != Wait::ready) {
      *why = w;
      return -1;
    }
  }
}

// May send less than n, so the caller goes on from the count returned. A retry passes the same
// pointer and length, as OpenSSL expects after an unfinished SSL_write.
ssize_t ClientConnection::transmit(char const* from, std::size_t n, Clock::time_point deadline) {
  for (;;) {
    short events = POLLOUT;
    if (tls_) {
      int const r = SSL_write(tls_, from, static_cast<int>(std::min<std::size_t>(n, 1 << 30)));
      if (r > 0) return r;
      int const e = SSL_get_error(tls_, r);
      if (e == SSL_ERROR_WANT_READ) {
        events = POLLIN;
      } else if (e != SSL_ERROR_WANT_WRITE) {
        return -1;
      }
    } else {
      ssize_t const r = ::send(fd_, from, n, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (r >= 0) return r;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    }
    Wait const w = waitFor(events, deadline);
    // Kept apart from a stop or a broken socket, which also return -1.
    if (w == Wait::timedOut) writeTimedOut_ = true;
    if (w != Wait::ready) return -1;
  }
}

ssize_t ClientConnection::receiveMore(std::size_t n, Clock::time_point deadline, Wait* why) {
  std::size_t const old = buffer_.size();
  buffer_.resize(old + n);
  ssize_t const r = receive(buffer_.data() + old, n, deadline, why);
  // Trims to what arrived; on a failure or an end the buffer is back at its old size.
  buffer_.resize(old + static_cast<std::size_t>(std::max<ssize_t>(r, 0)));
  return r;
}

void ClientConnection::compact() {
  buffer_.erase(0, given_);
  given_ = 0;
  // Gives back the memory of a large request, once over 32 KiB is held for less than 16 KiB of
  // data, so that an idle connection does not keep it.
  if (buffer_.capacity() > 2 * kReceiveChunk && buffer_.size() < kReceiveChunk) buffer_.shrink_to_fit();
}

ClientConnection::Head ClientConnection::awaitHead(Clock::time_point idleBy,
                                                   std::optional<Clock::time_point> wholeBy) {
  compact();
  headLeft_ = 0;
  bodyAllowed_ = bodyGiven_ = 0;
  overran_ = bodyTimedOut_ = bodyExpected_ = false;
  std::size_t const cap = limits_.maxHeadBytes;
  auto const wholeDeadline = [&] { return wholeBy ? *wholeBy : Clock::now() + limits_.headTimeout; };
  // Bytes left from the previous request already start this head, so its own deadline applies at
  // once; otherwise idleBy holds until the first byte.
  Clock::time_point deadline = buffer_.empty() ? idleBy : wholeDeadline();
  // The head ends with the empty line: the first "\n\r\n", as the
  // library's line reader finds it (lines end at "\n", the empty one is "\r\n").
  std::size_t scanned = 0;
  for (;;) {
    std::string_view const seen(buffer_.data(), std::min(buffer_.size(), cap));
    // Steps back two bytes because the three-byte ending may be split between receives: with 100
    // bytes scanned, ending in "\n\r", the search resumes at 98, and a "\n" arriving next makes a
    // head of 101 bytes.
    std::size_t const end = seen.find("\n\r\n", scanned >= 2 ? scanned - 2 : 0);
    if (end != std::string_view::npos) {
      headLeft_ = end + 3;
      return Head::complete;
    }
    if (buffer_.size() >= cap) return Head::tooLarge;
    scanned = buffer_.size();
    bool const first = buffer_.empty();
    Wait why = Wait::failed;
    // Never asks beyond the cap: with a cap of 20,000 and 16,384 bytes held, it asks for 3,616.
    ssize_t const r = receiveMore(std::min(kReceiveChunk, cap - buffer_.size()), deadline, &why);
    if (r == 0) return Head::closed;
    if (r < 0) {
      if (why == Wait::stopped) return Head::stopped;
      return why == Wait::timedOut ? Head::timedOut : Head::closed;
    }
    // Set once, at the first bytes; later ones do not extend it, so a head sent byte by byte still
    // runs out of time.
    if (first) deadline = wholeDeadline();
  }
}

void ClientConnection::bodyAllowanceIs(std::size_t bytes) {
  bodyAllowed_ = bytes;
  // One deadline for the whole body, counted from this call and not renewed by read.
  bodyBy_ = Clock::now() + limits_.bodyTimeout;
}

ssize_t ClientConnection::read(char* ptr, size_t size) {
  if (size == 0) return 0;
  // A read stops at the end of the head even when body bytes are already buffered, so the
  // allowance is checked before any of them is handed out.
  if (headLeft_ > 0) {
    std::size_t const n = std::min(size, headLeft_);
    std::memcpy(ptr, buffer_.data() + given_, n);
    given_ += n;
    headLeft_ -= n;
    return static_cast<ssize_t>(n);
  }
  if (bodyGiven_ >= bodyAllowed_) {
    // More body than the request may send, or a read past the head of a
    // request that may send none.
    overran_ = failed_ = true;
    return -1;
  }
  if (given_ == buffer_.size()) {
    compact();
    Wait why = Wait::failed;
    ssize_t const r = receiveMore(kReceiveChunk, bodyBy_, &why);
    if (r <= 0) {
      bodyTimedOut_ = r < 0 && why == Wait::timedOut;
      failed_ = true;
      return r;
    }
  }
  // Asked for 4,096 with 100 still allowed and 500 buffered, it gives 100; the other 400 remain in
  // the buffer.
  std::size_t const n = std::min({size, bodyAllowed_ - bodyGiven_, buffer_.size() - given_});
  std::memcpy(ptr, buffer_.data() + given_, n);
  given_ += n;
  bodyGiven_ += n;
  return static_cast<ssize_t>(n);
}

ssize_t ClientConnection::write(char const* ptr, size_t size) {
  // Each call has a fresh timeout, whereas answer sends its whole text under one.
  ssize_t const r = transmit(ptr, size, Clock::now() + limits_.writeTimeout);
  if (r < 0) failed_ = true;
  return r;
}

bool ClientConnection::is_readable() const {
  // Bytes already buffered here or decrypted inside OpenSSL no longer show in poll, so they are
  // checked first.
  if (given_ < buffer_.size() || (tls_ && SSL_pending(tls_) > 0)) return true;
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

bool ClientConnection::is_writable() const {
  pollfd p{fd_, POLLOUT, 0};
  // poll also returns above 0 for an error or a hang-up, hence the test for POLLOUT itself.
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLOUT) != 0;
}

void ClientConnection::get_remote_ip_and_port(std::string& ip, int& port) const {
  ip = address_;
  port = port_;
}

void ClientConnection::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) == 0)
    addressAndPort(local, &ip, &port);
}

void ClientConnection::sendBufferIs(int bytes) const {
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

void ClientConnection::answer(int status, std::string_view reason, std::string_view text) {
  // Content-Length counts the added newline: a text of 4 characters is announced as 5.
  std::string const body = std::string(text) + "\n";
  std::string const head =
      "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
      "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nConnection: close\r\nX-Content-Type-Options: nosniff\r\nCache-Control: "
      "no-store\r\n\r\n";
  std::string const all = head + body;
  Clock::time_point const deadline = Clock::now() + limits_.writeTimeout;
  for (std::size_t sent = 0; sent < all.size();) {
    ssize_t const r = transmit(all.data() + sent, all.size() - sent, deadline);
    // A client that cannot be written to gets a partial answer or none, and the caller is not
    // told.
    if (r <= 0) break;
    sent += static_cast<std::size_t>(r);
  }
  bodyExpected_ = true;  // whatever the client sends next is not read as a request
}

}  // namespace Http
