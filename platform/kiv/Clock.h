// Kiv::Clock: the framework's one clock, and its reactors.
//
// A clock reactor armed for a time receives onTime() once, from the activity
// loop, when Kiv::now() reaches it. Armed reactors sit in an indexed heap, so
// arming, re-arming, disarming and firing cost O(log n) and nothing scans
// all timers; expiries at the same time fire in the order they were armed.
// An exception from onTime() is not caught here: it reaches the activity
// loop, which reports it and goes on.
#pragma once
#include <bit>
#include <cstddef>
#include <limits>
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
    static constexpr std::size_t kNotQueued = static_cast<std::size_t>(-1);
    double timeMin_ = 0.0;
    std::size_t heapIndex_ = kNotQueued;
    U64 sequence_ = 0;  // arming order, among equal times
    Clock* queuedOn_ = nullptr;
  };

  double now() const;
  std::size_t armedCount() const {
    settle();
    return heap_.size();
  }
  // The earliest armed time, positive infinity when nothing is armed.
  double nextExpiry() const {
    settle();
    if (heap_.empty()) return kDisarmed;
    return heap_.front().reactor->timeMin_;
  }
  // Fires the earliest reactor if its time is at or before t; false when none is due.
  bool fireNext(double t);

  explicit Clock(ActivityManager* manager);
  // A clock that outlives its manager (a reactor still holds it) keeps the
  // manager's last time and fires nothing more.
  ~Clock() override;

 private:
  // The heap has four children per entry, ordered by (time, arming order).
  // Each entry carries its time as an integer of the same order, so ordering
  // reads the heap array alone (the arming number, with the reactor, only
  // settles equal times). The reactor that fires keeps its entry while its
  // onTime() runs, and an onTime() that re-arms it (the usual periodic
  // timer) costs one sift of that entry with its new time, not a removal and
  // an insertion.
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
  // Four children per entry: half the depth of a binary heap, and the
  // children side by side in memory.
  static constexpr std::size_t kArity = 4;
  static_assert(kArity == 4, "siftDown compares a full set of children as two pairs");
  static std::size_t parentOf(std::size_t i) { return (i - 1) / kArity; }
  static bool earlier(Entry const& a, Entry const& b) {
    return a.order < b.order || (a.order == b.order && a.reactor->sequence_ < b.reactor->sequence_);
  }
  void file(Reactor* r, double t);
  void unfile(Reactor* r);
  // A new time for a queued reactor, in place.
  void refile(Reactor* r, double t);
  void removeAt(std::size_t i) const;
  // Restores the order around an entry whose key has changed.
  void reorder(std::size_t i) const;
  void place(std::size_t i, Entry const& e) const { put(heap_.data(), i, e); }
  static void put(Entry* heap, std::size_t i, Entry const& e) {
    heap[i] = e;
    e.reactor->heapIndex_ = i;
  }
  void siftUp(std::size_t i) const;
  void siftDown(std::size_t i) const;
  // Puts the entry of the reactor whose onTime() is running where that call
  // has left it: re-filed with the time it was re-armed with, or removed.
  // Every query settles first, so the deferral is never visible.
  void settle() const {
    if (firing_) settleFiring();
  }
  void settleFiring() const;

  friend class ActivityManager;
  ActivityManager* manager_;  // null once the manager is gone; reactors may still hold the clock
  double lastNow_ = 0.0;      // the time then, which stands still from that moment
  // Settling reorders entries without changing what is armed: the queries
  // that settle stay const.
  mutable std::vector<Entry> heap_;
  mutable Reactor* firing_ = nullptr;  // its onTime() runs; its entry waits to be settled
  mutable bool firingRearmed_ = false;
  mutable U64 firingOrder_ = 0;  // the time it was re-armed with, with firingSequence_
  mutable U64 firingSequence_ = 0;
  U64 nextSequence_ = 0;
};

inline bool Clock::NotifieeConst::isArmed() const {
  if (queuedOn_ && queuedOn_->firing_ == this) queuedOn_->settle();
  return heapIndex_ != kNotQueued;
}

}  // namespace Kiv
