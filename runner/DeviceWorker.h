// Runner::DeviceWorker: the thread that makes a device's blocking calls
// (open, pread, pwrite, ioctl, read, write), so that a device that does not
// answer holds this thread and never the activity loop.
//
// run() hands one call to the thread and waits for it at most the bound. A
// call that has not returned by then is abandoned, not cancelled: the
// kernel may still be working on it (a read from a FUSE file whose server
// sleeps cannot be interrupted), so it goes on in the thread, and until it
// returns every further run() is refused at once (busy). The thread does one
// call at a time, and the descriptor the call uses must not be closed or
// reused under it. A call therefore owns everything it touches (captured
// by value or through shared state), and its late result is dropped.
//
// Owned by one thread (the activity thread); run() is not reentrant. A
// worker destroyed while its thread is still in a call leaves the thread to
// finish on its own: it holds the state it needs.
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace Runner {

class DeviceWorker {
 public:
  enum class Outcome { done, timedOut, busy };

  explicit DeviceWorker(std::chrono::milliseconds bound);
  ~DeviceWorker();
  DeviceWorker(DeviceWorker const&) = delete;
  DeviceWorker& operator=(DeviceWorker const&) = delete;

  // Runs call on the worker's thread: done when it returned within the
  // bound; timedOut when it did not (it goes on, and the worker is busy
  // until it returns); busy when an earlier call is still running (call is
  // not run).
  Outcome run(std::function<void()> call);
  // An abandoned call is still running.
  bool busy() const;
  // Seconds since the running call was handed over; 0 when none runs.
  double pendingSeconds() const;
  std::chrono::milliseconds bound() const { return bound_; }

  // What the thread and its owner share; the thread holds it too, so that a
  // call abandoned past the worker's end still has it.
  struct State;

 private:
  std::chrono::milliseconds const bound_;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace Runner
