#include "kiv/ActivityManager.h"

#include <algorithm>
#include <thread>

#include "kiv/Trace.h"

namespace Kiv {

namespace {
TraceHandle const kivTrace("Kiv");

Ptr<ActivityManager>& instance() {
  static Ptr<ActivityManager> manager;
  return manager;
}
}  // namespace

ActivityManager* activityManager() {
  auto& m = instance();
  if (!m) m = make<ActivityManager>();
  return m.ptr();
}

void activityManagerIs(Ptr<ActivityManager> const& manager) { instance() = manager; }

double now() { return activityManager()->now(); }

ActivityManager::ActivityManager(TimeMode mode)
    : mode_(mode), clock_(make<Clock>(this)), start_(std::chrono::steady_clock::now()) {}

ActivityManager::~ActivityManager() {
  clock_->lastNow_ = now();
  clock_->manager_ = nullptr;
}

double ActivityManager::now() const {
  if (mode_ == TimeMode::virtualTime) return virtualNow_;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void ActivityManager::taskIs(std::function<void()> task) { tasks_.push_back(std::move(task)); }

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

template <class F>
void ActivityManager::guarded(F&& f) {
  std::string what;
  try {
    f();
    return;
  } catch (std::exception const& e) {
    what = e.what();
  } catch (...) {
    what = "unknown exception";
  }
  KIV_TRACE(kivTrace, 1, "callback failed: " << what);
  callbackErrorIs(what);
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

void ActivityManager::advanceTo(double t) {
  if (mode_ == TimeMode::virtualTime) {
    virtualNow_ = std::max(virtualNow_, t);
    return;
  }
  // Real time: sleep in short steps so that stopIs() is honoured promptly.
  while (!stop_) {
    double const left = t - now();
    if (left <= 0) return;
    std::this_thread::sleep_for(std::chrono::duration<double>(std::min(left, 0.05)));
  }
}

void ActivityManager::run(double t, bool untilIdle) {
  stop_ = false;
  Ptr<ActivityManager> const self(this);  // a callback may install another manager
  while (!stop_) {
    runTasks();
    if (!tasks_.empty()) continue;
    double const next = clock_->nextExpiry();
    if (next > t || next == kForever) break;
    if (next > now()) advanceTo(next);
    if (stop_) break;
    guarded([&] { clock_->fireNext(now()); });
  }
  // Virtual time stops at t; real time waits for it (forever: until stopped).
  if (!stop_ && !untilIdle && (t != kForever || mode_ == TimeMode::realTime)) advanceTo(t);
}

void ActivityManager::runUntil(double t) { run(t, false); }

void ActivityManager::runUntilIdle(double t) { run(t, true); }

}  // namespace Kiv
