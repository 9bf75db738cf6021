// Http::ServerLimits: what one client may cost the HTTP server, every bound
// in one table. A connection holds a thread of its own while it is open
// (blocked in poll: memory, never CPU), so the connection caps are also the
// thread caps; every wait a client can stretch has a deadline, after which
// its connection is cut.
#pragma once
#include <chrono>
#include <cstddef>

namespace Http {

struct ServerLimits {
  // Connections open at once, all clients together, and from one address.
  // More are refused with 503 and a one-line text. One address may take
  // three quarters: on loopback every local client shares 127.0.0.1, and a
  // real client must still get in while another holds hundreds.
  std::size_t maxConnections = 1024;
  std::size_t maxPerClient = 768;

  // A request's line and headers: the whole head within headTimeout (of the
  // connection's accepting, or of its first byte on a kept-alive
  // connection), at most maxHeadBytes (431 beyond).
  std::chrono::milliseconds headTimeout{10000};
  std::size_t maxHeadBytes = std::size_t{32} * 1024;
  // A kept-alive connection waits this long for the next request, and
  // serves at most maxRequestsPerConnection.
  std::chrono::milliseconds idleTimeout{5000};
  std::size_t maxRequestsPerConnection = 100;

  // A steering request's body, as sent, chunked or not: 413 beyond, read
  // within bodyTimeout of the end of its head. A chunked body may spend as
  // much again on its framing.
  std::size_t maxBodyBytes = std::size_t{16} * 1024;
  std::chrono::milliseconds bodyTimeout{10000};

  // One write to a client that does not read: beyond, the connection is cut.
  std::chrono::milliseconds writeTimeout{5000};

  // Stream clients (/api/stream) at once (503 beyond), and what one may fall
  // behind before it is dropped: events queued for it, and the kernel's send
  // buffer of its connection, kept small so that a client that stops reading
  // shows up in the queue instead of in the kernel.
  std::size_t maxStreams = 256;
  std::size_t maxStreamLagBytes = std::size_t{1024} * 1024;
  int streamSendBuffer = 16 * 1024;
  // With every stream slot taken, a stream client whose connection has
  // taken nothing for this long (its thread stuck writing to it) makes room
  // for a new one: clients that never read cannot keep readers out.
  std::chrono::milliseconds streamStalled{2000};

  // A steering request waits this long for the loop's answer.
  std::chrono::milliseconds commandTimeout{3000};

  // Refused steering requests written to the event log one by one, per
  // second; the rest are counted into the next line written.
  unsigned refusalLinesPerSecond = 10;
};

}  // namespace Http
