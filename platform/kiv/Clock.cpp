#include "kiv/Clock.h"

#include <cmath>

#include "kiv/ActivityManager.h"

namespace Kiv {

Clock::Clock(ActivityManager* manager) : Entity("clock"), manager_(manager) {}

Clock::~Clock() {
  for (auto* r : heap_) {
    r->heapIndex_ = Reactor::kNotQueued;
    r->queuedOn_ = nullptr;
  }
}

double Clock::now() const { return manager_ ? manager_->now() : lastNow_; }

void Clock::NotifieeConst::timeMinIs(double t) {
  timeMin_ = t;
  auto* clock = const_cast<Clock*>(notifier().ptr());
  if (queuedOn_) queuedOn_->unfile(this);
  if (clock && !std::isnan(t) && t != kDisarmed) clock->file(this);
}

void Clock::NotifieeConst::notifierIs(Ptr<PtrInterface const> const& clock) {
  bool const wasArmed = isArmed();
  if (queuedOn_) queuedOn_->unfile(this);
  NotifieeOf::notifierIs(clock);
  // An armed reactor stays armed on the clock it moves to.
  if (wasArmed && notifier()) const_cast<Clock*>(notifier().ptr())->file(this);
}

Clock::NotifieeConst::~NotifieeConst() {
  if (queuedOn_) queuedOn_->unfile(this);
}

void Clock::file(Reactor* r) {
  r->sequence_ = nextSequence_++;
  r->queuedOn_ = this;
  heap_.push_back(r);
  r->heapIndex_ = heap_.size() - 1;
  siftUp(r->heapIndex_);
}

void Clock::unfile(Reactor* r) {
  std::size_t const i = r->heapIndex_;
  r->heapIndex_ = Reactor::kNotQueued;
  r->queuedOn_ = nullptr;
  Reactor* last = heap_.back();
  heap_.pop_back();
  if (last == r) return;
  place(i, last);
  siftDown(i);
  siftUp(last->heapIndex_);
}

void Clock::siftUp(std::size_t i) {
  Reactor* r = heap_[i];
  while (i > 0) {
    std::size_t const parent = (i - 1) / 2;
    if (!earlier(r, heap_[parent])) break;
    place(i, heap_[parent]);
    i = parent;
  }
  place(i, r);
}

void Clock::siftDown(std::size_t i) {
  Reactor* r = heap_[i];
  std::size_t const n = heap_.size();
  for (;;) {
    std::size_t child = 2 * i + 1;
    if (child >= n) break;
    if (child + 1 < n && earlier(heap_[child + 1], heap_[child])) ++child;
    if (!earlier(heap_[child], r)) break;
    place(i, heap_[child]);
    i = child;
  }
  place(i, r);
}

bool Clock::fireNext(double t) {
  if (heap_.empty() || heap_.front()->timeMin_ > t) return false;
  Ptr<Reactor> r(heap_.front());  // held for the call: onTime may drop the last outside reference
  unfile(r.ptr());
  if (r->hasNotificationActive() && !r->kivZombieReactors()) {
    Notifier::deliver(r.ptr(), kTimeAttr, false, &Reactor::onTime);
  }
  return true;
}

}  // namespace Kiv
