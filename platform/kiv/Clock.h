// Kiv::Clock: the framework's one clock, and its reactors.
//
// A clock reactor armed with timeMinIs(t) (absolute seconds on the scale of
// Kiv::now()) receives onTime() once, from the activity loop, when the time
// reaches t. Positive infinity (and a NaN) disarms it. Arming again moves the
// entry in place. Binding a reactor to a clock arms nothing: only timeMinIs
// does. A reactor must be switched on (hasNotificationActiveIs(true)) and not
// marked for deletion when its time comes, else the expiry passes silently.
//
// Armed reactors sit in an indexed binary heap ordered by (time, arming
// order): arming, re-arming, disarming and firing are O(log n), and expiries
// at the same time fire in the order in which they were armed. An exception
// from onTime() is not caught here: it reaches the activity loop, which
// reports it and goes on. A clock that outlives its manager (a reactor still
// holds it) keeps the manager's last time and fires nothing more.
#pragma once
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

  class NotifieeConst : public NotifieeOf<Clock, Entity::NotifieeConst> {
   public:
    // The armed time; it keeps its value after the expiry has fired.
    double timeMin() const { return timeMin_; }
    void timeMinIs(double t);
    bool isArmed() const { return heapIndex_ != kNotQueued; }
    virtual void onTime() {}
    void notifierIs(Ptr<PtrInterface const> const& clock) override;

   protected:
    ~NotifieeConst() override;

   private:
    friend class Clock;
    static constexpr std::size_t kNotQueued = static_cast<std::size_t>(-1);
    double timeMin_ = 0.0;
    std::size_t heapIndex_ = kNotQueued;
    U64 sequence_ = 0;
    Clock* queuedOn_ = nullptr;
  };

  double now() const;
  std::size_t armedCount() const { return heap_.size(); }
  // The earliest armed time, positive infinity when nothing is armed.
  double nextExpiry() const {
    return heap_.empty() ? kDisarmed : heap_.front()->timeMin_;  // NOLINT(bugprone-narrowing-conversions)
  }
  // Fires the earliest reactor if its time is at or before t; false when none is due.
  bool fireNext(double t);

  explicit Clock(ActivityManager* manager);
  ~Clock() override;

 private:
  using Reactor = NotifieeConst;
  void file(Reactor* r);
  void unfile(Reactor* r);
  bool earlier(Reactor const* a, Reactor const* b) const {
    return a->timeMin_ < b->timeMin_ || (a->timeMin_ == b->timeMin_ && a->sequence_ < b->sequence_);
  }
  void place(std::size_t i, Reactor* r) {
    heap_[i] = r;
    r->heapIndex_ = i;
  }
  void siftUp(std::size_t i);
  void siftDown(std::size_t i);

  friend class ActivityManager;
  ActivityManager* manager_;  // null once the manager is gone; reactors may still hold the clock
  double lastNow_ = 0.0;      // the time then, which stands still from that moment
  std::vector<Reactor*> heap_;
  U64 nextSequence_ = 0;
};

}  // namespace Kiv
