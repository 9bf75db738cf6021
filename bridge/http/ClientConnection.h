// Http::ClientConnection: one accepted connection, as the server's request
// loop reads and writes it, over plain TCP or TLS.
//
// It is the httplib::Stream the library parses requests from and writes
// answers to, and it is where every byte a client sends is bounded:
// - a request's head (line and headers) is read whole, up to its size cap
//   and by its deadline, before the library sees any of it; so the library
//   never waits on a slow client for a header, and never grows a line
//   without end;
// - the bytes after the head are the body, and the library gets no more of
//   them than the request's allowance (none, unless the server granted one
//   for a path that takes a body), within the body's deadline; a body that
//   goes on is cut where the allowance ends, whatever its framing says, so
//   a chunked body cannot be larger than a sized one;
// - every wait (a read, a write, the TLS handshake) also ends when the
//   server stops: the stop descriptor becomes readable for good.
// Bytes that follow a request (the next one, pipelined) stay for the next
// head. One thread uses a connection at a time.
#pragma once
#include <netinet/in.h>
#include <openssl/types.h>
#include <sys/socket.h>

#include <httplib.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/http/ServerLimits.h"

namespace Http {

class ClientConnection final : public httplib::Stream {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Head { complete, closed, timedOut, tooLarge, stopped };

  // What takes a closing connection's socket when the client may still be
  // sending (a refused body): the socket, already shut for writing, to be
  // read and dropped for a moment before it is closed, so that the close
  // does not reset the connection before the client has read the answer.
  using Lingerer = std::function<void(int fd)>;

  // Takes the socket (non-blocking); tls null for plain HTTP.
  ClientConnection(int fd, sockaddr_storage const& peer, SSL_CTX* tls, int stopFd, ServerLimits const& limits,
                   Lingerer lingerer = nullptr);
  ~ClientConnection() override;
  ClientConnection(ClientConnection const&) = delete;
  ClientConnection& operator=(ClientConnection const&) = delete;

  // The client: "127.0.0.1", "::1" (an IPv4 client of a dual-stack socket
  // as IPv4), and as "address:port" ("[::1]:port") for messages.
  std::string const& address() const { return address_; }
  static std::string addressOf(sockaddr_storage const& peer);
  std::string endpoint() const;
  bool https() const { return tls_ != nullptr; }

  // The TLS handshake, by the deadline; false when it failed or did not end.
  bool handshake(Clock::time_point deadline);

  // Reads the next request's head. Until its first byte arrives, waits
  // until idleBy; from then, the whole head must arrive by wholeBy, or
  // within the head timeout of that first byte when none is given.
  Head awaitHead(Clock::time_point idleBy, std::optional<Clock::time_point> wholeBy);
  // Some of a head arrived (worth a 408 when it then timed out).
  bool headBegun() const { return given_ < buffer_.size(); }

  // The request being served may read this many bytes of body, within the
  // body timeout from now.
  void bodyAllowanceIs(std::size_t bytes);
  bool bodyOverran() const { return overran_; }
  bool bodyTimedOut() const { return bodyTimedOut_; }
  // The request came with a body; it is consumed once read in full. The
  // connection closes after an answer that left one unread (its bytes
  // would be taken for the next request).
  void bodyExpectedIs(bool expected) { bodyExpected_ = expected; }
  void bodyConsumed() { bodyExpected_ = false; }
  bool reusable() const { return headLeft_ == 0 && !bodyExpected_ && !failed_; }
  // A write did not get through within the write timeout: the client does
  // not read.
  bool writeTimedOut() const { return writeTimedOut_; }

  // A stream's connection: a small kernel send buffer, so that a client
  // that stops reading is seen by the server (its queue grows) instead of
  // the kernel swallowing a megabyte or more for it.
  void sendBufferIs(int bytes) const;

  // An answer the connection writes itself, outside the library (a head
  // that timed out or is too large): a short text, then the connection
  // closes.
  void answer(int status, std::string_view reason, std::string_view text);

  // httplib::Stream
  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(char const* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return fd_; }

 private:
  enum class Wait { ready, timedOut, stopped, failed };
  Wait waitFor(short events, Clock::time_point deadline) const;
  // Up to n bytes from the client by the deadline: > 0, 0 when it closed,
  // < 0 with *why set otherwise.
  ssize_t receive(char* to, std::size_t n, Clock::time_point deadline, Wait* why);
  ssize_t transmit(char const* from, std::size_t n, Clock::time_point deadline);
  // Appends up to n received bytes to the buffer.
  ssize_t receiveMore(std::size_t n, Clock::time_point deadline, Wait* why);
  void compact();

  int const fd_;
  int const stopFd_;
  ServerLimits const& limits_;
  Lingerer const lingerer_;
  SSL* tls_ = nullptr;
  std::string address_;
  int port_ = 0;
  std::string buffer_;        // received, from given_ on not yet handed to the library
  std::size_t given_ = 0;     // bytes of buffer_ handed out
  std::size_t headLeft_ = 0;  // of the current head, still to hand out
  std::size_t bodyAllowed_ = 0;
  std::size_t bodyGiven_ = 0;
  Clock::time_point bodyBy_{};
  bool overran_ = false;
  bool bodyTimedOut_ = false;
  bool bodyExpected_ = false;
  bool failed_ = false;
  bool writeTimedOut_ = false;
};

}  // namespace Http
