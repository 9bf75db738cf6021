#include "kiv/Clock.h"

#include <cmath>

#include "kiv/ActivityManager.h"
#include "kiv/ScopeExit.h"

namespace Kiv {

Clock::Clock(ActivityManager* manager) : Entity("clock"), manager_(manager) { lanes_.reserve(kLanes); }

Clock::~Clock() {
  auto const release = [](Reactor* r) {
    r->queuedOn_ = nullptr;
    r->lane_ = Reactor::kInHeap;
  };
  for (auto const& e : heap_) release(e.reactor);
  for (auto const& lane : lanes_) {
    for (U32 p = lane.head; p != lane.tail; ++p) {
      if (Reactor* r = lane.at(p).reactor) release(r);
    }
  }
}

double Clock::now() const { return manager_ ? manager_->now() : lastNow_; }

void Clock::NotifieeConst::timeMinIs(double t) {
  timeMin_ = t;
  // The binding is a Clock (NotifieeOf casts it so); no counted pointer needed.
  auto* clock = const_cast<Clock*>(static_cast<Clock const*>(notifierBase()));
  bool const arms = clock && !std::isnan(t) && t != kDisarmed;
  if (arms && queuedOn_ == clock && clock->firing_ == this) {
    // Settled once its onTime() returns: one move with the final time.
    clock->firingRearmed_ = true;
    clock->firingOrder_ = orderOf(t);
    clock->firingSequence_ = clock->nextSequence_++;
    return;
  }
  queue(clock, arms);
}

void Clock::NotifieeConst::queue(Clock* clock, bool arms) {
  if (arms && queuedOn_ == clock) {
    clock->refile(this, timeMin_);
    return;
  }
  if (queuedOn_) queuedOn_->unfile(this);
  if (arms) clock->file(this, timeMin_);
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
  pushHeap(r, orderOf(t));
  renew();
}

void Clock::pushHeap(Reactor* r, U64 order) const {
  r->lane_ = Reactor::kInHeap;
  heap_.push_back(Entry{order, r});
  r->slot_ = static_cast<U32>(heap_.size() - 1);
  siftUp(r->slot_);
}

void Clock::unfile(Reactor* r) {
  if (r == firing_) firing_ = nullptr;
  remove(r);
}

void Clock::refile(Reactor* r, double t) {
  r->sequence_ = nextSequence_++;
  if (r->lane_ != Reactor::kInHeap) {
    // Armed from elsewhere than its own expiry: no longer in step with its lane.
    removeFromLane(r);
    r->queuedOn_ = this;
    pushHeap(r, orderOf(t));
  } else {
    heap_[r->slot_].order = orderOf(t);
    reorder(r->slot_);
  }
  renew();
}

void Clock::remove(Reactor* r) const {
  if (r->lane_ != Reactor::kInHeap) {
    removeFromLane(r);
  } else {
    removeAt(r->slot_);
  }
  renew();
}

void Clock::removeAt(std::size_t i) const {
  Reactor* const r = heap_[i].reactor;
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
// the entry rises from there. A re-armed timer is usually among the latest
// and belongs near the bottom, so it is compared about once, not at every
// level.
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
    earliest->reactor->slot_ = static_cast<U32>(i);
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

U32 Clock::laneFor(double delay, U64 order) const {
  if (!(delay > 0)) return kNoLane;
  U32 unused = kNoLane;
  for (U32 i = 0; i < lanes_.size(); ++i) {
    Lane const& lane = lanes_[i];
    if (std::abs(delay - lane.delay) <= kLaneTolerance * lane.delay) {
      return lane.keepsOrder(delay, order) ? i : kNoLane;
    }
    if (lane.empty() && unused == kNoLane) unused = i;
  }
  if (unused == kNoLane && lanes_.size() < kLanes) {
    unused = static_cast<U32>(lanes_.size());
    Lane& lane = lanes_.emplace_back();
    lane.mask = 15;
    lane.ring = std::make_unique<LaneEntry[]>(lane.mask + 1);
  }
  if (unused != kNoLane) lanes_[unused].delay = delay;
  return unused;
}

void Clock::pushLane(U32 index, Reactor* r, U64 order) const {
  Lane& lane = lanes_[index];
  if (lane.tail - lane.head == lane.mask + 1) {
    // Full: twice the length, every entry at its position in the new ring.
    U32 const mask = lane.mask * 2 + 1;
    auto longer = std::make_unique<LaneEntry[]>(mask + 1);
    for (U32 p = lane.head; p != lane.tail; ++p) longer[p & mask] = lane.at(p);
    lane.ring = std::move(longer);
    lane.mask = mask;
  }
  lane.at(lane.tail) = LaneEntry{order, r->sequence_, r};
  r->lane_ = index;
  r->slot_ = lane.tail++;
  ++laneEntries_;
}

void Clock::removeFromLane(Reactor* r) const {
  Lane& lane = lanes_[r->lane_];
  lane.at(r->slot_).reactor = nullptr;
  r->queuedOn_ = nullptr;
  r->lane_ = Reactor::kInHeap;
  --laneEntries_;
  if (r->slot_ != lane.head) return;
  do {
    ++lane.head;
  } while (!lane.empty() && !lane.at(lane.head).reactor);
  fetchAhead(lane);
}

void Clock::renew() const {
  U64 order = ~U64{0};
  Reactor* reactor = nullptr;
  if (!heap_.empty()) {
    order = heap_.front().order;
    reactor = heap_.front().reactor;
  }
  for (Lane const& lane : lanes_) {
    if (lane.empty()) continue;
    LaneEntry const& e = lane.at(lane.head);
    if (!reactor || e.order < order || (e.order == order && e.sequence < reactor->sequence_)) {
      order = e.order;
      reactor = e.reactor;
    }
  }
  next_ = Next{order, reactor ? timeOf(order) : kDisarmed, reactor};
}

void Clock::settleFiring() const {
  Reactor* const r = firing_;
  firing_ = nullptr;
  if (firingRearmed_) {
    r->sequence_ = firingSequence_;
    double const delay = r->timeMin_ - now();
    if (r->lane_ != Reactor::kInHeap && delay > 0) {
      Lane& lane = lanes_[r->lane_];
      if (lane.keepsOrder(delay, firingOrder_)) {
        // The usual periodic timer: from the head of its lane to its tail.
        do {
          ++lane.head;
        } while (!lane.empty() && !lane.at(lane.head).reactor);
        lane.at(lane.tail) = LaneEntry{firingOrder_, r->sequence_, r};
        r->slot_ = lane.tail++;
        fetchAhead(lane);
        renew();
        return;
      }
    }
  }
  settleElsewhere(r);
}

void Clock::settleElsewhere(Reactor* r) const {
  if (!firingRearmed_) {
    remove(r);
    return;
  }
  U32 const lane = laneFor(r->timeMin_ - now(), firingOrder_);
  if (r->lane_ != Reactor::kInHeap) {
    removeFromLane(r);  // it is its lane's head
    r->queuedOn_ = const_cast<Clock*>(this);
    if (lane != kNoLane) {
      pushLane(lane, r, firingOrder_);
    } else {
      pushHeap(r, firingOrder_);
    }
  } else if (lane != kNoLane) {
    removeAt(r->slot_);
    r->queuedOn_ = const_cast<Clock*>(this);
    pushLane(lane, r, firingOrder_);
  } else {
    heap_[r->slot_].order = firingOrder_;
    reorder(r->slot_);
  }
  renew();
}

void Clock::fire(Reactor* reactor) {
  Ptr<Reactor> const r(reactor);  // held for the call: onTime may drop the last outside reference
  if (!r->hasNotificationActive() || r->kivZombieReactors()) {
    remove(reactor);
    return;
  }
  // The entry stays where it is while onTime() runs; it is settled when
  // the call returns or throws, before the reactor is let go.
  firing_ = reactor;
  firingRearmed_ = false;
  ScopeExit const settleAfter([this] { settle(); });
  Notifier::deliver<false>(reactor, kTimeAttr, &Reactor::onTime);
}

}  // namespace Kiv
