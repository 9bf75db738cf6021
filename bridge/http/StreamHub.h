// Http::StreamHub: the fan-out behind /api/stream (Server-Sent Events).
//
// The activity thread publishes events (a board snapshot, an event-log line)
// and never waits for a client: publish() formats the event once and queues
// it, shared, for each subscriber that wants it, under a short lock. A
// subscriber wants one board's events (it named a cell) or every board's
// (and those of no board). Each subscriber is drained by the server thread
// serving its connection. A subscriber whose queue grows past its bound (a
// client that stopped reading, or reads slower than the board changes) is
// closed and dropped instead of holding memory or the loop, and its slot is
// free again; the browser's EventSource reconnects by itself. When every
// slot is taken, a subscriber whose server thread has taken nothing for a
// while (stuck writing to a client that does not read) makes room for a new
// one, so that clients that never read cannot keep readers out. close()
// ends every subscription (server shutdown).
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Http {

class StreamHub {
 public:
  class Subscription {
   public:
    // Waits up to timeout for events; returns what is queued (possibly
    // nothing), or nullopt-like closed() once the subscription has ended.
    std::string next(std::chrono::milliseconds timeout);
    bool closed() const;
    // Closed because the client fell behind by more than the bound.
    bool overflowed() const;

   private:
    friend class StreamHub;
    using Frame = std::shared_ptr<std::string const>;
    explicit Subscription(std::optional<unsigned> cell) : cell_(cell) {}
    bool wants(std::optional<unsigned> cell) const { return !cell_ || cell == cell_; }
    bool push(Frame const& frame, std::size_t maxBytes);  // false: overflowed, now closed
    void end();

    std::optional<unsigned> const cell_;
    mutable std::mutex mutex_;
    std::chrono::steady_clock::time_point taken_ = std::chrono::steady_clock::now();  // by next()
    std::condition_variable ready_;
    std::deque<Frame> frames_;
    std::size_t bytes_ = 0;
    bool closed_ = false;
    bool overflowed_ = false;
  };

  // maxSubscribers: connections served at once; maxQueuedBytes: what one
  // subscriber may have waiting before it is dropped; stalled: how long one
  // may take nothing before it makes room for a new one in a full hub.
  StreamHub(std::size_t maxSubscribers, std::size_t maxQueuedBytes,
            std::chrono::milliseconds stalled = std::chrono::milliseconds(2000))
      : maxSubscribers_(maxSubscribers), maxQueuedBytes_(maxQueuedBytes), stalled_(stalled) {}

  // A new subscription whose queue starts with first, for the events of
  // the board in cell (of every board, and of none, without one); null when
  // the hub is full or closed.
  std::shared_ptr<Subscription> subscribe(std::string const& first,
                                          std::optional<unsigned> cell = std::nullopt);
  void unsubscribe(std::shared_ptr<Subscription> const& s);

  // One event of the board in cell (of no board without one) to every
  // subscriber that wants it: "event: <event>\ndata: <data>\n\n" (data must
  // be one line, as JSON text is).
  void publish(char const* event, std::string const& data, std::optional<unsigned> cell = std::nullopt);
  // Cheap check for publishers that would build data only for a listener.
  bool hasSubscribers() const { return count_.load(std::memory_order_relaxed) > 0; }
  // Whether any subscriber wants the events of the board in cell.
  bool wanted(unsigned cell) const;
  std::size_t subscribers() const { return count_.load(); }
  std::uint64_t dropped() const { return dropped_.load(); }

  void close();

  static std::string frame(char const* event, std::string const& data);

 private:
  // Drops the subscriber stalled longest, if one has been for stalled_;
  // under mutex_.
  bool makeRoom();
  std::size_t const maxSubscribers_;
  std::size_t const maxQueuedBytes_;
  std::chrono::milliseconds const stalled_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Subscription>> subscribers_;
  std::atomic<std::size_t> count_{0};
  std::atomic<std::uint64_t> dropped_{0};
  bool closed_ = false;
};

}  // namespace Http
