#include "kiv/ActivityManager.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

#include "kiv/Exception.h"
#include "kiv/Trace.h"

namespace Kiv {

namespace {
TraceHandle const kivTrace("Kiv");

Ptr<ActivityManager>& instance() {
  static Ptr<ActivityManager> manager;
  return manager;
}
// The manager instance() holds, by plain pointer: Kiv::now() runs several
// times in every pass, and a load is all it should cost.
constinit ActivityManager* currentManager = nullptr;
}  // namespace

ActivityManager* activityManager() {
  if (currentManager) [[likely]]
    return currentManager;
  auto& m = instance();
  if (!m) m = make<ActivityManager>();
  currentManager = m.ptr();
  return currentManager;
}

void activityManagerIs(Ptr<ActivityManager> const& manager) {
  instance() = manager;
  currentManager = manager.ptr();
}

double now() { return activityManager()->now(); }

namespace {
constexpr U64 kWakeUpRegistration = 0;  // the epoll tag of the eventfd; reactors count from 1

std::string systemError(char const* what) { return std::string(what) + ": " + std::strerror(errno); }
}  // namespace

ActivityManager::ActivityManager(TimeMode mode)
    : mode_(mode), clock_(make<Clock>(this)), start_(std::chrono::steady_clock::now()) {
  pollSet_ = epoll_create1(EPOLL_CLOEXEC);
  wakeUp_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (pollSet_ < 0 || wakeUp_ < 0) {
    std::string const error = systemError("activity loop: cannot create its poll set");
    if (pollSet_ >= 0) close(pollSet_);
    if (wakeUp_ >= 0) close(wakeUp_);
    throw Exception(error);
  }
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kWakeUpRegistration;
  epoll_ctl(pollSet_, EPOLL_CTL_ADD, wakeUp_, &event);
}

ActivityManager::~ActivityManager() {
  // Tasks and hooks first, while the manager is whole: what they hold may
  // reach back to it as it goes.
  tasks_.clear();
  posted_.clear();
  passEndHooks_.clear();
  clock_->lastNow_ = now();
  clock_->manager_ = nullptr;
  for (auto const& [registration, reactor] : descriptors_) reactor->manager_ = nullptr;
  close(pollSet_);
  close(wakeUp_);
}

double ActivityManager::realNow() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void ActivityManager::taskIs(std::function<void()> task) { tasks_.push_back(std::move(task)); }

// NOLINTNEXTLINE(readability-make-member-function-const): it changes the loop, through its eventfd
void ActivityManager::wake() {
  U64 const one = 1;
  // Fails only when the counter is full, which still leaves it readable.
  [[maybe_unused]] ssize_t const written = write(wakeUp_, &one, sizeof one);
}

void ActivityManager::stopIs() {
  stop_ = true;
  wake();  // write() is safe in a signal handler
}

void ActivityManager::postIs(std::function<void()> task) {
  std::lock_guard<std::mutex> const lock(postedMutex_);
  if (posted_.empty()) wake();
  posted_.push_back(std::move(task));
  postedPending_.store(true, std::memory_order_release);
}

void ActivityManager::takePostedTasks() {
  if (!postedPending_.load(std::memory_order_acquire)) return;
  std::vector<std::function<void()>> taken;
  {
    // The eventfd is drained under the lock, so that it is readable exactly
    // while posted tasks wait (or a stop was asked since).
    std::lock_guard<std::mutex> const lock(postedMutex_);
    taken.swap(posted_);
    postedPending_.store(false, std::memory_order_release);
    U64 count = 0;
    [[maybe_unused]] ssize_t const read = ::read(wakeUp_, &count, sizeof count);
  }
  for (auto& task : taken) tasks_.push_back(std::move(task));
}

void ActivityManager::descriptorReactorIs(Ptr<DescriptorReactor> const& reactor) {
  if (!reactor || reactor->manager_ == this) return;
  if (reactor->manager_) reactor->manager_->descriptorReactorDel(reactor.ptr());
  reactor->registration_ = ++nextRegistration_;
  reactor->manager_ = this;
  descriptors_[reactor->registration_] = reactor.ptr();
  try {
    pollSetUpdate(reactor.ptr());
  } catch (...) {
    descriptorReactorDel(reactor.ptr());
    throw;
  }
}

void ActivityManager::descriptorReactorDel(DescriptorReactor* reactor) {
  if (!reactor || reactor->manager_ != this) return;
  if (reactor->inPollSet_) {
    // A descriptor the owner has already closed has left the set by itself.
    epoll_ctl(pollSet_, EPOLL_CTL_DEL, reactor->descriptor_, nullptr);
    reactor->inPollSet_ = false;
  }
  descriptors_.erase(reactor->registration_);
  reactor->manager_ = nullptr;
}

// A reactor watching nothing leaves the poll set instead of staying with an
// empty mask: epoll reports a hang-up whatever the mask, and the loop would
// spin on a closed peer that nobody reads.
// NOLINTNEXTLINE(readability-make-member-function-const): it changes the loop's poll set
void ActivityManager::pollSetUpdate(DescriptorReactor* reactor) {
  bool const wanted = reactor->readable_ || reactor->writable_;
  int op = 0;
  if (wanted) {
    op = reactor->inPollSet_ ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
  } else if (reactor->inPollSet_) {
    op = EPOLL_CTL_DEL;
  } else {
    return;
  }
  epoll_event event{};
  event.events = (reactor->readable_ ? EPOLLIN : 0u) | (reactor->writable_ ? EPOLLOUT : 0u);
  event.data.u64 = reactor->registration_;
  if (epoll_ctl(pollSet_, op, reactor->descriptor_, &event) != 0) {
    throw Exception(systemError(
        ("activity loop: cannot watch descriptor " + std::to_string(reactor->descriptor_)).c_str()));
  }
  reactor->inPollSet_ = wanted;
}

void DescriptorReactor::interestIs(bool readable, bool writable) {
  if (readable == readable_ && writable == writable_) return;
  readable_ = readable;
  writable_ = writable;
  if (manager_) manager_->pollSetUpdate(this);
}

DescriptorReactor::~DescriptorReactor() {
  if (manager_) manager_->descriptorReactorDel(this);
}

bool ActivityManager::serveDescriptors(double until) {
  if (descriptors_.empty() && until <= now()) return false;
  int timeoutMs = 0;
  timespec timeout{};
  timespec* timeoutAt = &timeout;
  if (until == kForever) {
    timeoutAt = nullptr;
    timeoutMs = -1;
  } else {
    double const left = until - now();
    if (left > 0) {
      double const whole = std::floor(left);
      timeout.tv_sec = static_cast<time_t>(std::min(whole, 1e9));
      timeout.tv_nsec = static_cast<long>(std::ceil((left - whole) * 1e9));
      if (timeout.tv_nsec >= 1000000000L) {
        ++timeout.tv_sec;
        timeout.tv_nsec -= 1000000000L;
      }
      timeoutMs = static_cast<int>(std::min(std::ceil(left * 1e3), 1e9));
    }
  }
  if (timeoutMs != 0) ++sleeps_;
  constexpr int kBatch = 32;
  epoll_event events[kBatch];
  int ready = epoll_pwait2(pollSet_, events, kBatch, timeoutAt, nullptr);
  if (ready < 0 && errno == ENOSYS)
    ready = epoll_wait(pollSet_, events, kBatch, timeoutMs);  // kernels before 5.11
  // The time asleep belongs to no pass.
  if (timeoutMs != 0 && mode_ == TimeMode::realTime) passBegan_ = LoopFigures::WallClock::now();
  bool ran = false;
  for (int i = 0; i < ready && !stop_; ++i) {
    U64 const registration = events[i].data.u64;
    if (registration == kWakeUpRegistration) continue;  // the loop takes posted tasks next
    bool const broken = (events[i].events & (EPOLLERR | EPOLLHUP)) != 0;
    // Looked up again before each callback: the one before may have removed it.
    auto reactorOf = [&]() -> Ptr<DescriptorReactor> {
      auto const it = descriptors_.find(registration);
      return it == descriptors_.end() ? nullptr : Ptr<DescriptorReactor>(it->second);
    };
    Ptr<DescriptorReactor> reactor = reactorOf();
    if (!reactor) continue;
    bool const readable = reactor->readable_ && (events[i].events & EPOLLIN || broken);
    if (readable) {
      ran = true;
      guarded([&] { reactor->onReadable(); });
    }
    reactor = reactorOf();
    if (reactor && reactor->writable_ && (events[i].events & EPOLLOUT || (broken && !readable))) {
      ran = true;
      guarded([&] { reactor->onWritable(); });
    }
  }
  return ran;
}

U64 ActivityManager::passEndIs(std::function<void()> hook) {
  U64 const handle = ++nextPassEndHook_;
  passEndHooks_.emplace(handle, std::move(hook));
  return handle;
}

void ActivityManager::passEndDel(U64 handle) { passEndHooks_.erase(handle); }

void ActivityManager::passEnded() {
  auto const ended = LoopFigures::WallClock::now();
  if (passBegan_ == LoopFigures::WallClock::time_point{}) {
    loopFigures_.lastPassEnd = ended;  // the loop's first pass: when it began is not known
  } else {
    loopFigures_.passIs(passBegan_, ended);
  }
  passBegan_ = ended;
}

void ActivityManager::runPassEndHooks() {
  U64 const last = nextPassEndHook_;
  // By handle, looked up afresh each time: a hook may remove any hook.
  for (auto it = passEndHooks_.begin(); it != passEndHooks_.end() && it->first <= last;) {
    U64 const handle = it->first;
    auto hook = it->second;  // a copy: the hook may remove itself
    guarded(hook);
    it = passEndHooks_.upper_bound(handle);
  }
}

ActivityManager::ActivityScope::ActivityScope(ActivityConfig* activity)
    : previous_(activityManager()->current_) {
  activityManager()->current_ = activity;
}

ActivityManager::ActivityScope::~ActivityScope() { activityManager()->current_ = previous_; }

void ActivityManager::callbackErrorIs(std::string const& what) {
  lastCallbackError_ = what;
  ++callbackErrors_;
  if (errorHandler_) errorHandler_(lastCallbackError_);
}

void ActivityManager::failed(std::string const& what) {
  KIV_TRACE(kivTrace, 1, "callback failed: " << what);
  callbackErrorIs(what);
}

template <class F>
bool ActivityManager::guarded(F&& f) {
  try {
    f();
    return true;
  } catch (std::exception const& e) {
    failed(e.what());
  } catch (...) {
    failed("unknown exception");
  }
  return false;
}

void ActivityManager::runTasks() {
  // Only the tasks queued so far: a task that queues another cannot keep
  // this turn of the loop from reaching the clock.
  for (std::size_t n = tasks_.size(); n > 0 && !tasks_.empty() && !stop_; --n) {
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    guarded(task);
  }
}

// One after another, as long as no expiry leaves a task behind (the tasks
// run first, before the next expiry due at the same time).
template <bool kWallClock>
[[gnu::noinline]] void ActivityManager::fireDue(double t) {
  double const due = std::min(t, now());
  bool more = true;
  while (more && !stop_ && !workPending()) {
    guarded([&] {
      do {
        if constexpr (kWallClock) loopFigures_.expiryIs(clock_->nextExpiry(), due);
      } while ((more = clock_->fireNext(due)) && !stop_ && !workPending());
    });
  }
}

void ActivityManager::run(double t, bool untilIdle) {
  stop_ = false;
  Ptr<ActivityManager> const self(this);  // a callback may install another manager
  while (!stop_) {
    if (workPending()) {
      takePostedTasks();
      runTasks();
      if (workPending()) continue;
    }
    double next = clock_->nextExpiry();
    if (due(next, t)) {
      if (mode_ == TimeMode::realTime) {
        fireDue<true>(t);
      } else {
        fireDue<false>(t);
      }
      continue;
    }
    // The instant is over: the pass ends before the loop waits or moves on.
    if (!passEndHooks_.empty()) {
      runPassEndHooks();
      if (workPending()) continue;
      next = clock_->nextExpiry();
      if (due(next, t)) continue;
    }
    bool const lastPass = next > t || next == kForever;
    if (mode_ == TimeMode::virtualTime || (lastPass && untilIdle)) {
      if (!descriptors_.empty() && serveDescriptors(now())) continue;
      if (lastPass) break;
      // The clock jumps to the next expiry, which is due at once.
      virtualNow_ = std::max(virtualNow_, next);
      fireDue<false>(t);
      continue;
    }
    // Real time: the pass is over; sleep until the next expiry or the end,
    // whichever is first.
    passEnded();
    serveDescriptors(std::min(next, t));
    if (lastPass && now() >= t) break;
  }
  // Virtual time stops at t.
  if (!stop_ && !untilIdle && mode_ == TimeMode::virtualTime && t != kForever) {
    virtualNow_ = std::max(virtualNow_, t);
  }
}

void ActivityManager::runUntil(double t) { run(t, false); }

void ActivityManager::runUntilIdle(double t) { run(t, true); }

}  // namespace Kiv
