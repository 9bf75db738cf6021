// Kiv::ActivityManager: the activity loop, its clock and its time source.
//
// One manager runs every hook, callback and timer of the process on one
// thread. Work reaches it as tasks (taskIs: run from the loop, in posting
// order, before any expiry due at the same time) and as clock expiries.
// Two time sources: virtual time (the loop jumps to the next expiry; tests and
// the simulator) and real time (monotonic seconds since the manager started;
// the loop sleeps until the next expiry). Any exception that a task or an
// expiry throws is caught by the loop, traced on facility "Kiv" at level 1,
// counted and handed to the error handler; the loop goes on. A failure caught
// further in (a notification pass, a pass over many fans that serves them
// all) is handed to the same count and handler with callbackErrorIs, so that
// no failure is only traced.
#pragma once
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <limits>
#include <string>

#include "kiv/ActivityConfig.h"
#include "kiv/Clock.h"

namespace Kiv {

class ActivityManager : public PtrInterface {
 public:
  enum class TimeMode { virtualTime, realTime };
  static constexpr double kForever = std::numeric_limits<double>::infinity();

  explicit ActivityManager(TimeMode mode = TimeMode::virtualTime);
  ~ActivityManager() override;

  Ptr<Clock> clock() const { return clock_; }
  TimeMode timeMode() const { return mode_; }
  double now() const;

  void taskIs(std::function<void()> task);
  std::size_t pendingTasks() const { return tasks_.size(); }

  // Runs tasks and every expiry due at or before t; in virtual time the
  // clock then stands at t (when t is finite and later than now).
  void runUntil(double t);
  // Runs until no task is pending and no reactor is armed, or until t.
  void runUntilIdle(double t = kForever);
  // Makes a running loop return soon; safe from a signal handler.
  void stopIs() { stop_ = true; }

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

  U64 callbackErrors() const { return callbackErrors_; }
  // Counts a failure caught inside a callback and hands it to the handler;
  // the caller has traced it.
  void callbackErrorIs(std::string const& what);
  std::string const& lastCallbackError() const { return lastCallbackError_; }
  void callbackErrorHandlerIs(std::function<void(std::string const&)> handler) { errorHandler_ = std::move(handler); }

 private:
  void run(double t, bool untilIdle);
  void runTasks();
  void advanceTo(double t);
  template <class F>
  void guarded(F&& f);

  TimeMode mode_;
  Ptr<Clock> clock_;
  double virtualNow_ = 0.0;
  std::chrono::steady_clock::time_point start_;
  std::deque<std::function<void()>> tasks_;
  std::atomic<bool> stop_{false};
  ActivityConfig* current_ = nullptr;
  U64 callbackErrors_ = 0;
  std::string lastCallbackError_;
  std::function<void(std::string const&)> errorHandler_;
};

// The process's manager (virtual time until another is installed).
ActivityManager* activityManager();
// Installs a new manager; tests and the simulator start each run with one.
void activityManagerIs(Ptr<ActivityManager> const& manager);
// Seconds on the scale of the clock.
double now();

}  // namespace Kiv
