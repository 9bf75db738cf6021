// Http::ServerCounters: what the board's server counts about itself for
// /metrics: connections open, and connections and requests refused, by
// reason. Counted from any server thread, read by the metrics request.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

namespace Http {

enum class Refusal : unsigned {
  connections,        // the server's connection cap
  clientConnections,  // one address's connection cap
  tlsHandshake,       // no TLS handshake within the head's time
  headTimeout,        // the request head did not arrive in time
  headTooLarge,
  malformed,  // not a request the server can read
  host,       // addressed to a name this server does not answer for
  query,      // a parameter given twice, or a malformed one
  method,
  body,  // a body too large, not allowed on the path, or not sent in time
  steeringOff,
  origin,  // a steering request from another site's page
  token,   // a steering request without the right token
  mediaType,
  streamSlots,  // every stream slot taken
  streamLag,    // a stream client dropped for falling behind
};

inline constexpr std::array<std::string_view, 16> kRefusalNames = {"connections",    "client_connections",
                                                                   "tls_handshake",  "head_timeout",
                                                                   "head_too_large", "malformed",
                                                                   "host",           "query",
                                                                   "method",         "body",
                                                                   "steering_off",   "origin",
                                                                   "token",          "media_type",
                                                                   "stream_slots",   "stream_lag"};

class ServerCounters {
 public:
  void refused(Refusal why) { refused_[static_cast<unsigned>(why)].fetch_add(1, std::memory_order_relaxed); }
  std::uint64_t refusals(Refusal why) const {
    return refused_[static_cast<unsigned>(why)].load(std::memory_order_relaxed);
  }
  void opened() { open_.fetch_add(1, std::memory_order_relaxed); }
  void closed() { open_.fetch_sub(1, std::memory_order_relaxed); }
  std::uint64_t open() const { return open_.load(std::memory_order_relaxed); }

 private:
  std::array<std::atomic<std::uint64_t>, kRefusalNames.size()> refused_{};
  std::atomic<std::uint64_t> open_{0};
};

}  // namespace Http
