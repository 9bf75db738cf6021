// Kiv::ActivityManager: the activity loop, its clock and its time source.
//
// One manager runs every hook, callback and timer of the process on one
// thread. Work reaches it as tasks, clock expiries and ready descriptors
// (DescriptorReactor). Two time sources: virtual time (the loop jumps to the
// next expiry; tests and the simulator) and real time (monotonic seconds
// since the manager started; the loop sleeps until the next expiry). A
// failure never stops the loop: it is traced, counted and handed on.
#pragma once
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "kiv/ActivityConfig.h"
#include "kiv/Clock.h"
#include "kiv/DescriptorReactor.h"
#include "kiv/LoopFigures.h"

namespace Kiv {

// A pass is everything the loop runs at one instant: the queued tasks (in
// posting order, before any expiry due at the same time) and the expiries
// due then. In real time the loop sleeps in epoll until the next due expiry
// or a ready descriptor, whichever comes first, and wakes at once for a task
// posted from another thread (postIs, through an eventfd) or for stopIs().
// In virtual time the descriptors are polled without blocking between
// passes, so the order of tasks and expiries is exactly what it is without
// them.
class ActivityManager : public PtrInterface {
 public:
  enum class TimeMode { virtualTime, realTime };
  static constexpr double kForever = std::numeric_limits<double>::infinity();

  explicit ActivityManager(TimeMode mode = TimeMode::virtualTime);
  ~ActivityManager() override;

  Ptr<Clock> clock() const { return clock_; }
  TimeMode timeMode() const { return mode_; }
  double now() const { return mode_ == TimeMode::virtualTime ? virtualNow_ : realNow(); }

  // Activity thread only.
  void taskIs(std::function<void()> task);
  std::size_t pendingTasks() const { return tasks_.size(); }
  // From any thread: the task runs on the activity thread, in posting order,
  // after the tasks queued there so far. The manager must outlive the poster.
  void postIs(std::function<void()> task);

  // Registers a reactor with the loop (throws Kiv::Exception when the
  // descriptor cannot be watched); a reactor registered with another loop
  // leaves it first. Del leaves the loop; unknown reactors are ignored.
  void descriptorReactorIs(Ptr<DescriptorReactor> const& reactor);
  void descriptorReactorDel(DescriptorReactor* reactor);
  std::size_t descriptorReactors() const { return descriptors_.size(); }

  // A hook run at the end of every pass, before the loop waits or moves the
  // clock on: the place to flush batched outside writes once, however many
  // records changed during the pass. The handle removes it. A hook may
  // remove itself or another; one added during the end of a pass first runs
  // at the next.
  U64 passEndIs(std::function<void()> hook);
  void passEndDel(U64 handle);

  // How often the real-time loop has gone to sleep in epoll: the figure that
  // shows an idle loop waking only for its due expiries.
  U64 sleeps() const { return sleeps_; }
  // A real-time loop's figures of its own passes, for metrics (LoopFigures.h);
  // a virtual-time loop keeps none. A pass runs from the loop's waking (or
  // the end of the pass before) to the end of its pass-end hooks; the
  // loop's first pass, whose beginning it does not know, is not timed.
  LoopFigures const& loopFigures() const { return loopFigures_; }

  // Runs tasks and every expiry due at or before t; in virtual time the
  // clock then stands at t (when t is finite and later than now).
  void runUntil(double t);
  // Runs until no task is pending and no reactor is armed, or until t.
  void runUntilIdle(double t = kForever);
  // Makes a running loop return soon; safe from a signal handler and from
  // any thread.
  void stopIs();

  // The activity whose deferred notifications are being replayed; null for
  // the default activity.
  ActivityConfig* currentActivity() const { return current_; }
  class ActivityScope {
   public:
    explicit ActivityScope(ActivityConfig* activity);
    ~ActivityScope();
    ActivityScope(ActivityScope const&) = delete;
    ActivityScope& operator=(ActivityScope const&) = delete;

   private:
    ActivityConfig* previous_;
  };

  // Any exception that a task or an expiry throws is caught by the loop,
  // traced on facility "Kiv" at level 1, counted and handed to the error
  // handler; the loop goes on. A failure caught further in (a notification
  // pass, a pass over many fans that serves them all) comes here through
  // callbackErrorIs, so that no failure is only traced.
  U64 callbackErrors() const { return callbackErrors_; }
  // Counts a failure caught inside a callback and hands it to the handler;
  // the caller has traced it.
  void callbackErrorIs(std::string const& what);
  std::string const& lastCallbackError() const { return lastCallbackError_; }
  void callbackErrorHandlerIs(std::function<void(std::string const&)> handler) {
    errorHandler_ = std::move(handler);
  }

 private:
  friend class DescriptorReactor;
  double realNow() const;
  void run(double t, bool untilIdle);
  void runTasks();
  void takePostedTasks();
  bool workPending() const { return !tasks_.empty() || postedPending_.load(std::memory_order_acquire); }
  // Whether an expiry at next is due now, in a run that ends at t.
  bool due(double next, double t) const { return next <= t && next != kForever && next <= now(); }
  // Fires the expiries due at or before t and now.
  // On the wall clock each expiry is checked for lateness as it fires; a
  // virtual-time loop's expiries are never late, and its loop checks nothing.
  template <bool kWallClock>
  void fireDue(double t);
  void runPassEndHooks();
  void passEnded();
  // Waits for ready descriptors until the time `until` (now: no wait; kForever:
  // no limit) and runs their callbacks; true when a callback ran.
  bool serveDescriptors(double until);
  void pollSetUpdate(DescriptorReactor* reactor);
  void wake();
  // Runs f; a failure is traced, counted and handed on (false).
  template <class F>
  bool guarded(F&& f);
  void failed(std::string const& what);

  TimeMode mode_;
  Ptr<Clock> clock_;
  double virtualNow_ = 0.0;
  std::chrono::steady_clock::time_point start_;
  std::deque<std::function<void()>> tasks_;
  std::atomic<bool> stop_{false};

  int pollSet_ = -1;  // epoll
  int wakeUp_ = -1;   // eventfd: readable while posted tasks wait or a stop is asked
  std::unordered_map<U64, DescriptorReactor*> descriptors_;
  U64 nextRegistration_ = 0;
  U64 sleeps_ = 0;

  std::mutex postedMutex_;
  std::vector<std::function<void()>> posted_;
  std::atomic<bool> postedPending_{false};

  std::map<U64, std::function<void()>> passEndHooks_;
  U64 nextPassEndHook_ = 0;
  ActivityConfig* current_ = nullptr;
  U64 callbackErrors_ = 0;
  std::string lastCallbackError_;
  std::function<void(std::string const&)> errorHandler_;
  LoopFigures loopFigures_;
  LoopFigures::WallClock::time_point passBegan_;  // the epoch: not known (no pass timed)
};

// The process's manager (virtual time until another is installed).
ActivityManager* activityManager();
// Installs a new manager; tests and the simulator start each run with one.
void activityManagerIs(Ptr<ActivityManager> const& manager);
// Seconds on the scale of the clock.
double now();

}  // namespace Kiv
