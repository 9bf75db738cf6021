#include "kiv/Clock.h"

#include <cmath>

#include "kiv/ActivityManager.h"
#include "kiv/ScopeExit.h"

namespace Kiv {

Clock::Clock(ActivityManager* manager) : Entity("clock"), manager_(manager) {}

Clock::~Clock() {
  for (auto const& e : heap_) {
    e.reactor->heapIndex_ = Reactor::kNotQueued;
    e.reactor->queuedOn_ = nullptr;
  }
}

double Clock::now() const { return manager_ ? manager_->now() : lastNow_; }

void Clock::NotifieeConst::timeMinIs(double t) {
  timeMin_ = t;
  // The binding is a Clock (NotifieeOf casts it so); no counted pointer needed.
  auto* clock = const_cast<Clock*>(static_cast<Clock const*>(notifierBase()));
  bool const arms = clock && !std::isnan(t) && t != kDisarmed;
  if (arms && queuedOn_ == clock) {
    clock->refile(this, t);
    return;
  }
  if (queuedOn_) queuedOn_->unfile(this);
  if (arms) clock->file(this, t);
}

void Clock::NotifieeConst::armIn(double seconds) { timeMinIs(Kiv::now() + seconds); }

void Clock::NotifieeConst::notifierIs(Ptr<PtrInterface const> const& clock) {
  bool const wasArmed = isArmed();
  if (queuedOn_) queuedOn_->unfile(this);
  NotifieeOf::notifierIs(clock);
  // An armed reactor stays armed on the clock it moves to.
  if (wasArmed && notifier()) const_cast<Clock*>(notifier().ptr())->file(this, timeMin_);
}

Clock::NotifieeConst::~NotifieeConst() {
  if (queuedOn_) queuedOn_->unfile(this);
}

void Clock::file(Reactor* r, double t) {
  r->queuedOn_ = this;
  r->sequence_ = nextSequence_++;
  heap_.push_back(Entry{orderOf(t), r});
  r->heapIndex_ = heap_.size() - 1;
  siftUp(r->heapIndex_);
}

void Clock::unfile(Reactor* r) {
  if (r == firing_) firing_ = nullptr;
  removeAt(r->heapIndex_);
}

void Clock::refile(Reactor* r, double t) {
  if (r == firing_) {
    // Settled once its onTime() returns: one sift with the final time.
    firingRearmed_ = true;
    firingOrder_ = orderOf(t);
    firingSequence_ = nextSequence_++;
    return;
  }
  r->sequence_ = nextSequence_++;
  heap_[r->heapIndex_].order = orderOf(t);
  reorder(r->heapIndex_);
}

void Clock::removeAt(std::size_t i) const {
  Reactor* const r = heap_[i].reactor;
  r->heapIndex_ = Reactor::kNotQueued;
  r->queuedOn_ = nullptr;
  Entry const last = heap_.back();
  heap_.pop_back();
  if (i == heap_.size()) return;
  place(i, last);
  reorder(i);
}

void Clock::reorder(std::size_t i) const {
  if (i > 0 && earlier(heap_[i], heap_[parentOf(i)])) {
    siftUp(i);
  } else {
    siftDown(i);
  }
}

void Clock::siftUp(std::size_t i) const {
  Entry* const h = heap_.data();
  Entry const e = h[i];
  while (i > 0) {
    std::size_t const parent = parentOf(i);
    if (!earlier(e, h[parent])) break;
    put(h, i, h[parent]);
    i = parent;
  }
  put(h, i, e);
}

// Bottom-up: the hole goes down to a leaf along the earliest children, then
// the entry rises from there. A re-armed periodic timer is usually the latest
// of all and belongs near the bottom, so it is compared about once, not at
// every level.
void Clock::siftDown(std::size_t i) const {
  Entry* const h = heap_.data();
  Entry const e = h[i];
  std::size_t const top = i;
  std::size_t const n = heap_.size();
  std::size_t first = kArity * i + 1;
  for (; first + kArity <= n;
       first = kArity * i + 1) {  // a full set of children: two pairs, then their winners
    Entry const* const c = h + first;
    Entry const* const left = earlier(c[1], c[0]) ? c + 1 : c;
    Entry const* const right = earlier(c[3], c[2]) ? c + 3 : c + 2;
    Entry const* const earliest = earlier(*right, *left) ? right : left;
    h[i] = *earliest;
    earliest->reactor->heapIndex_ = i;
    i = static_cast<std::size_t>(earliest - h);
  }
  if (first < n) {  // the last, incomplete set of children
    std::size_t earliest = first;
    for (std::size_t c = first + 1; c < n; ++c) {
      if (earlier(h[c], h[earliest])) earliest = c;
    }
    put(h, i, h[earliest]);
    i = earliest;
  }
  while (i > top) {
    std::size_t const parent = parentOf(i);
    if (!earlier(e, h[parent])) break;
    put(h, i, h[parent]);
    i = parent;
  }
  put(h, i, e);
}

void Clock::settleFiring() const {
  Reactor* const r = firing_;
  firing_ = nullptr;
  if (firingRearmed_) {
    r->sequence_ = firingSequence_;
    heap_[r->heapIndex_].order = firingOrder_;
    reorder(r->heapIndex_);
  } else {
    removeAt(r->heapIndex_);
  }
}

bool Clock::fireNext(double t) {
  settle();  // a fire from inside an onTime(): the outer one's entry first
  if (heap_.empty() || heap_.front().reactor->timeMin_ > t) return false;
  Ptr<Reactor> const r(
      heap_.front().reactor);  // held for the call: onTime may drop the last outside reference
  if (!r->hasNotificationActive() || r->kivZombieReactors()) {
    removeAt(0);
    return true;
  }
  // The entry stays in the heap while onTime() runs; it is settled when
  // the call returns or throws, before the reactor is let go.
  firing_ = r.ptr();
  firingRearmed_ = false;
  ScopeExit const settleAfter([this] { settle(); });
  Notifier::deliver(r.ptr(), kTimeAttr, false, &Reactor::onTime);
  return true;
}

}  // namespace Kiv
