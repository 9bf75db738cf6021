// Kiv::Clock: the framework's one clock, and its reactors.
//
// A clock reactor armed for a time receives onTime() once, from the activity
// loop, when Kiv::now() reaches it; expiries at the same time fire in the
// order they were armed. Arming, re-arming, disarming and firing cost
// O(log n) at most and nothing scans all timers: armed reactors sit in an
// indexed heap, and periodic ones in lanes beside it (see below), where they
// cost O(1). An exception from onTime() is not caught here: it reaches the
// activity loop, which reports it and goes on.
#pragma once
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <vector>

#include "kiv/Entity.h"

namespace Kiv {

class ActivityManager;

class Clock : public Entity {
 public:
  enum : AttributeId { kTimeAttr = 258 };
  static constexpr double kDisarmed = std::numeric_limits<double>::infinity();

  // A reactor armed with timeMinIs(t) (absolute seconds on the scale of
  // Kiv::now(); armAt(t) and armIn(seconds) say the same) fires once at t.
  // Positive infinity (and a NaN, and disarm()) disarms it; arming again
  // moves the entry in place. Binding a reactor to a clock arms nothing. A
  // reactor must be switched on (hasNotificationActiveIs(true)) and not
  // marked for deletion when its time comes, else the expiry passes silently.
  class NotifieeConst : public NotifieeOf<Clock, Entity::NotifieeConst> {
   public:
    // The armed time; it keeps its value after the expiry has fired.
    double timeMin() const { return timeMin_; }
    void timeMinIs(double t);
    // The spellings the clock's users arm with: `seconds` from Kiv::now(),
    // at the absolute time t, and disarmed (the expiry will not come).
    void armIn(double seconds);
    void armAt(double t) { timeMinIs(t); }
    void disarm() { timeMinIs(kDisarmed); }
    bool isArmed() const;
    virtual void onTime() {}
    void notifierIs(Ptr<PtrInterface const> const& clock) override;

   protected:
    ~NotifieeConst() override;

   private:
    friend class Clock;
    static constexpr U32 kInHeap = static_cast<U32>(-1);
    // Every arming but the re-arming of a firing reactor: to the clock (or
    // off it) at timeMin_.
    [[gnu::noinline]] void queue(Clock* clock, bool arms);
    double timeMin_ = 0.0;
    U64 sequence_ = 0;           // arming order, among equal times
    Clock* queuedOn_ = nullptr;  // null: not armed
    U32 lane_ = kInHeap;         // the lane it waits in, or the heap
    U32 slot_ = 0;               // its index in the heap, or its position in the lane
  };

  double now() const;
  std::size_t armedCount() const {
    settle();
    return heap_.size() + laneEntries_;
  }
  // The earliest armed time, positive infinity when nothing is armed.
  double nextExpiry() const {
    settle();
    return next_.time;
  }
  // Fires the earliest reactor if its time is at or before t; false when none is due.
  bool fireNext(double t) {
    settle();  // a fire from inside an onTime(): the outer one's entry first
    if (next_.time > t) return false;
    fire(next_.reactor);
    return true;
  }

  explicit Clock(ActivityManager* manager);
  // A clock that outlives its manager (a reactor still holds it) keeps the
  // manager's last time and fires nothing more.
  ~Clock() override;

 private:
  // The heap has four children per entry, ordered by (time, arming order).
  // Each entry carries its time as an integer of the same order, so ordering
  // reads the heap array alone (the arming number, with the reactor, only
  // settles equal times). The reactor that fires keeps its entry while its
  // onTime() runs, and an onTime() that re-arms it costs one move of that
  // entry with its new time, not a removal and an insertion.
  //
  // Lanes: a reactor that re-arms itself from its own onTime() the same
  // delay ahead as others did (a poll every 2 s, a reading every second)
  // joins the lane of that delay, a queue in arming order. Arming times only
  // grow, so the times in a lane grow too and its head is its earliest:
  // firing and re-arming a periodic reactor is a pop and a push, whatever
  // the number of timers. A re-arming that would not keep its lane in order
  // goes to the heap instead; so does every other arming. The earliest
  // expiry is the earlier of the heap's top and the earliest lane's head.
  using Reactor = NotifieeConst;
  // The heap's order: time, then arming number. A time is kept as the
  // integer whose unsigned order is the time's own (no NaN is ever armed).
  struct Entry {
    U64 order;
    Reactor* reactor;
  };
  static U64 orderOf(double t) {
    U64 const bits = std::bit_cast<U64>(t + 0.0);  // + 0.0: -0.0 is 0.0, as it compares
    return bits >> 63 ? ~bits : bits | (U64{1} << 63);
  }
  static double timeOf(U64 order) {
    return std::bit_cast<double>(order >> 63 ? order & ~(U64{1} << 63) : ~order);
  }
  // Four children per entry: half the depth of a binary heap, and the
  // children side by side in memory.
  static constexpr std::size_t kArity = 4;
  static_assert(kArity == 4, "siftDown compares a full set of children as two pairs");
  static std::size_t parentOf(std::size_t i) { return (i - 1) / kArity; }
  static bool earlier(Entry const& a, Entry const& b) {
    return a.order < b.order || (a.order == b.order && a.reactor->sequence_ < b.reactor->sequence_);
  }

  // A lane: a ring of entries from head to tail (positions that wrap), with
  // its time and arming number inline. A reactor taken out of the middle
  // leaves its entry empty until the head passes it; the head entry is never
  // empty.
  struct LaneEntry {
    U64 order;
    U64 sequence;
    Reactor* reactor;  // null: taken out
  };
  struct Lane {
    double delay = 0;  // how far ahead its reactors re-arm
    std::unique_ptr<LaneEntry[]> ring;
    U32 mask = 0;  // the ring's length less one, a power of two less one
    U32 head = 0;
    U32 tail = 0;
    bool empty() const { return head == tail; }
    LaneEntry& at(U32 position) const { return ring[position & mask]; }
    bool keepsOrder(double d, U64 order) const {
      return std::abs(d - delay) <= kLaneTolerance * delay && (empty() || at(tail - 1).order <= order);
    }
  };
  static constexpr std::size_t kLanes = 8;
  static constexpr U32 kNoLane = static_cast<U32>(-1);
  // Delays that differ by less than this share of themselves share a lane.
  static constexpr double kLaneTolerance = 1e-6;
  // How many entries ahead of a lane's head the next reactors are fetched
  // into the cache, so that a long lane of timers of many owners does not
  // wait for memory at each expiry.
  static constexpr U32 kFetchAhead = 4;

  // The earliest armed reactor, its time and its time's order (reactor
  // null: none, at positive infinity).
  struct Next {
    U64 order;
    double time;
    Reactor* reactor;
  };
  // Finds the earliest again, after any change of what is queued.
  void renew() const;

  void fire(Reactor* r);
  void file(Reactor* r, double t);
  void unfile(Reactor* r);
  // A new time for a queued reactor that is not firing, in place.
  void refile(Reactor* r, double t);
  // Takes a queued reactor out, wherever it waits.
  void remove(Reactor* r) const;
  void removeAt(std::size_t i) const;
  void pushHeap(Reactor* r, U64 order) const;
  // Restores the order around an entry whose key has changed.
  void reorder(std::size_t i) const;
  void place(std::size_t i, Entry const& e) const { put(heap_.data(), i, e); }
  static void put(Entry* heap, std::size_t i, Entry const& e) {
    heap[i] = e;
    e.reactor->slot_ = static_cast<U32>(i);
  }
  void siftUp(std::size_t i) const;
  void siftDown(std::size_t i) const;

  // The lane a reactor re-armed from its own onTime() `delay` seconds
  // ahead joins, kNoLane when none keeps its order.
  U32 laneFor(double delay, U64 order) const;
  void pushLane(U32 index, Reactor* r, U64 order) const;
  // The reactors soon to fire, on their way into the cache while these fire.
  static void fetchAhead(Lane const& lane) {
    if (lane.tail - lane.head > kFetchAhead) __builtin_prefetch(lane.at(lane.head + kFetchAhead).reactor);
  }
  void removeFromLane(Reactor* r) const;

  // Puts the entry of the reactor whose onTime() is running where that call
  // has left it: re-filed with the time it was re-armed with, or removed.
  // Every query settles first, so the deferral is never visible.
  void settle() const {
    if (firing_) settleFiring();
  }
  void settleFiring() const;
  // Every settling but a periodic timer's move within its lane.
  [[gnu::noinline]] void settleElsewhere(Reactor* r) const;

  friend class ActivityManager;
  ActivityManager* manager_;  // null once the manager is gone; reactors may still hold the clock
  double lastNow_ = 0.0;      // the time then, which stands still from that moment
  // Settling reorders entries without changing what is armed: the queries
  // that settle stay const.
  mutable std::vector<Entry> heap_;
  mutable std::vector<Lane> lanes_;                 // at most kLanes
  mutable Next next_{~U64{0}, kDisarmed, nullptr};  // the earliest of the heap's top and the lanes' heads
  mutable std::size_t laneEntries_ = 0;             // reactors in lanes
  mutable Reactor* firing_ = nullptr;               // its onTime() runs; its entry waits to be settled
  mutable bool firingRearmed_ = false;
  mutable U64 firingOrder_ = 0;  // the time it was re-armed with, with firingSequence_
  mutable U64 firingSequence_ = 0;
  U64 nextSequence_ = 0;
};

inline bool Clock::NotifieeConst::isArmed() const {
  if (queuedOn_ && queuedOn_->firing_ == this) queuedOn_->settle();
  return queuedOn_ != nullptr;
}

}  // namespace Kiv
