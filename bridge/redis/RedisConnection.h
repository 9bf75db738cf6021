// StateDb::RedisConnection: one hiredis asynchronous connection to one
// server, served on the activity loop by a descriptor reactor, and guarded
// against what a server that misbehaves may send. Thread: the activity
// thread only.
//
// The guard reads every reply as hiredis builds it and stops the
// connection (lost, with the reason) at the first of:
//   - a reply (or a message) larger than the bound, counted while it is
//     still arriving, so that a huge one is never buffered whole;
//   - a reply that nothing asked for on a command connection, or a message
//     on a subscriber connection that is not one of its subscriptions
//     (hiredis 0.14 aborts the process, or calls a stale callback, on both).
// It also remembers when each awaited reply was asked for, so that its
// owner can tell a server that stopped answering.
#pragma once
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bridge/redis/RedisAddress.h"
#include "kiv/ActivityManager.h"

struct redisAsyncContext;
struct redisReply;

namespace StateDb {

class RedisConnection : public Kiv::PtrInterface {
 public:
  enum class Kind { commands, subscriber };
  using ReplyHandler = std::function<void(redisReply const* reply)>;  // null reply: the connection is gone
  using LostHandler = std::function<void(std::string const& why)>;
  using SteadyTime = std::chrono::steady_clock::time_point;

  // Starts connecting to the endpoint on the current activity manager;
  // null, with why, when it cannot even start (no such socket, a host that
  // does not resolve). onLost hears once that a connection that started is
  // gone (refused, closed, or stopped by the guard), unless close() came
  // first; it may drop the connection.
  static Kiv::Ptr<RedisConnection> open(RedisEndpoint const& at, Kind kind, std::size_t maxReplyBytes,
                                        LostHandler onLost, std::string& why);
  ~RedisConnection() override;
  RedisConnection(RedisConnection const&) = delete;
  RedisConnection& operator=(RedisConnection const&) = delete;

  bool isOpen() const { return context_ != nullptr; }
  // Queues one command (sent when the loop can write); false, and nothing
  // queued, once the connection is gone. The handler hears the reply once.
  bool commandIs(std::vector<std::string> const& argv, ReplyHandler onReply = {});
  // Subscriber connections: SUBSCRIBE or PSUBSCRIBE argv[1]; the handler
  // hears the confirmation and then every message, and null at the end.
  bool subscriptionIs(std::vector<std::string> const& argv, ReplyHandler onMessage);
  // Closes at once: pending handlers hear null, onLost hears nothing.
  void close();

  std::size_t queuedBytes() const;  // commands not yet written to the socket
  U64 socketWrites() const { return writes_; }
  std::size_t awaitedReplies() const { return asked_.size(); }
  // When the oldest reply still awaited was asked for; none when none is.
  std::optional<SteadyTime> oldestAwaited() const;

  // For waiting outside the loop (at start-up, at the end of a run): the
  // descriptor, the poll(2) events it wants, and serving what poll found.
  int descriptor() const;
  short pollEvents() const;
  void serve(short revents);

 private:
  class Socket;
  struct Guard;
  struct Pending;
  RedisConnection(redisAsyncContext* context, Kind kind, std::size_t maxReplyBytes, LostHandler onLost);
  void readable();
  void writable();
  bool queued(std::vector<std::string> const& argv, std::unique_ptr<Pending> pending);
  void lost(std::string const& why);
  void answered() {
    if (!asked_.empty()) asked_.pop_front();
  }
  void forget();
  static void onConnect(redisAsyncContext const* context, int status);
  static void onDisconnect(redisAsyncContext const* context, int status);
  static void onReply(redisAsyncContext* context, void* reply, void* pending);

  redisAsyncContext* context_;
  std::unique_ptr<Guard> guard_;
  Kiv::Ptr<Socket> socket_;
  LostHandler onLost_;
  std::deque<SteadyTime> asked_;
  U64 writes_ = 0;
};

}  // namespace StateDb
