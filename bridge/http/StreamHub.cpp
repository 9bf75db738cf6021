/*
 * Holds the two sides of the stream: publish() pushes a shared frame into the queues of the
 * subscriptions that want it, and a serving thread empties its queue with next(). The hub's mutex_
 * guards the list of subscribers and a subscription's own mutex_ its queue; where both are held,
 * the hub's is taken first. count_ repeats the list's size so that it can be read without a lock.
 */
#include "bridge/http/StreamHub.h"

#include <algorithm>

namespace Http {

std::string StreamHub::Subscription::next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Stamped before the wait and after it, for makeRoom(). The stamp ages during the wait, so a
  // timeout should stay below the hub's stalled_, or an idle waiter could pass for a stuck one.
  taken_ = std::chrono::steady_clock::now();
  ready_.wait_for(lock, timeout, [&] { return closed_ || !frames_.empty(); });
  taken_ = std::chrono::steady_clock::now();
  std::string out;
  out.reserve(bytes_);
  for (auto const& f : frames_) out += *f;
  frames_.clear();
  bytes_ = 0;
  return out;
}

bool StreamHub::Subscription::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

bool StreamHub::Subscription::overflowed() const {
  std::lock_guard lock(mutex_);
  return overflowed_;
}

bool StreamHub::Subscription::push(Frame const& frame, std::size_t maxBytes) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  // A frame that fills the queue exactly still fits: with 80 of 100 bytes queued, 20 more pass and
  // 21 close it.
  if (bytes_ + frame->size() > maxBytes) {
    closed_ = overflowed_ = true;
    frames_.clear();
    bytes_ = 0;
    ready_.notify_all();
    return false;
  }
  frames_.push_back(frame);
  bytes_ += frame->size();
  ready_.notify_all();
  return true;
}

void StreamHub::Subscription::end() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  ready_.notify_all();
}

std::string StreamHub::frame(char const* event, std::string const& data) {
  std::string f;
  f.reserve(data.size() + 20);
  f += "event: ";
  f += event;
  f += "\ndata: ";
  f += data;
  f += "\n\n";
  return f;
}

std::shared_ptr<StreamHub::Subscription> StreamHub::subscribe(std::string const& first,
                                                              std::optional<unsigned> cell) {
  std::lock_guard lock(mutex_);
  if (closed_) return nullptr;
  if (subscribers_.size() >= maxSubscribers_ && !makeRoom()) return nullptr;
  std::shared_ptr<Subscription> s(new Subscription(cell));
  if (!first.empty()) {
    // The first text may exceed the queue's bound; until it is taken, a later push then overflows.
    s->push(std::make_shared<std::string const>(first), std::max(maxQueuedBytes_, first.size()));
  }
  subscribers_.push_back(s);
  count_ = subscribers_.size();
  return s;
}

void StreamHub::unsubscribe(std::shared_ptr<Subscription> const& s) {
  std::lock_guard lock(mutex_);
  subscribers_.erase(std::remove(subscribers_.begin(), subscribers_.end(), s), subscribers_.end());
  count_ = subscribers_.size();
}

bool StreamHub::makeRoom() {
  auto const now = std::chrono::steady_clock::now();
  auto stuck = subscribers_.end();
  // Starting at the cutoff and moving back finds the longest stall: of 1.5 s, 2.5 s and 4 s
  // against 2 s, the last.
  auto oldest = now - stalled_;
  for (auto it = subscribers_.begin(); it != subscribers_.end(); ++it) {
    std::lock_guard lock((*it)->mutex_);
    if ((*it)->taken_ <= oldest) {
      oldest = (*it)->taken_;
      stuck = it;
    }
  }
  if (stuck == subscribers_.end()) return false;
  {
    // This lock must be gone before the erase below, which may free the subscription and its
    // mutex.
    std::lock_guard lock((*stuck)->mutex_);
    (*stuck)->closed_ = (*stuck)->overflowed_ = true;
    (*stuck)->frames_.clear();
    (*stuck)->bytes_ = 0;
    (*stuck)->ready_.notify_all();
  }
  subscribers_.erase(stuck);
  ++dropped_;
  return true;
}

bool StreamHub::wanted(unsigned cell) const {
  if (!hasSubscribers()) return false;
  std::lock_guard lock(mutex_);
  return std::any_of(subscribers_.begin(), subscribers_.end(),
                     [cell](std::shared_ptr<Subscription> const& s) { return s->wants(cell); });
}

void StreamHub::publish(char const* event, std::string const& data, std::optional<unsigned> cell) {
  if (!hasSubscribers()) return;
  auto const f = std::make_shared<std::string const>(frame(event, data));
  std::lock_guard lock(mutex_);
  // remove_if calls this once per subscriber, so the push inside happens once too.
  auto const overflowed = [&](std::shared_ptr<Subscription> const& s) {
    if (!s->wants(cell) || s->push(f, maxQueuedBytes_)) return false;
    ++dropped_;
    return true;
  };
  subscribers_.erase(std::remove_if(subscribers_.begin(), subscribers_.end(), overflowed),
                     subscribers_.end());
  count_ = subscribers_.size();
}

void StreamHub::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  // Frames already queued stay, so next() can still hand them out.
  for (auto const& s : subscribers_) s->end();
  subscribers_.clear();
  count_ = 0;
}

}  // namespace Http
