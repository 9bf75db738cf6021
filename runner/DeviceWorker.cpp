#include "runner/DeviceWorker.h"

#include <condition_variable>
#include <mutex>

namespace Runner {

struct DeviceWorker::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::function<void()> call;  // handed over, not yet taken by the thread
  bool running = false;        // a call is handed over and has not returned
  bool stop = false;
  std::chrono::steady_clock::time_point since;
};

namespace {

void serve(std::shared_ptr<DeviceWorker::State> const& state);

}  // namespace

DeviceWorker::DeviceWorker(std::chrono::milliseconds bound)
    : bound_(bound), state_(std::make_shared<State>()), thread_([state = state_] { serve(state); }) {}

DeviceWorker::~DeviceWorker() {
  bool stuck = false;
  {
    std::lock_guard const lock(state_->mutex);
    state_->stop = true;
    stuck = state_->running;
  }
  state_->changed.notify_all();
  // A thread still inside the kernel cannot be joined in any bounded time;
  // it finishes its call on its own and then ends.
  if (stuck) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

DeviceWorker::Outcome DeviceWorker::run(std::function<void()> call) {
  std::unique_lock lock(state_->mutex);
  if (state_->running) return Outcome::busy;
  state_->call = std::move(call);
  state_->running = true;
  state_->since = std::chrono::steady_clock::now();
  state_->changed.notify_all();
  bool const returned = state_->changed.wait_for(lock, bound_, [this] { return !state_->running; });
  return returned ? Outcome::done : Outcome::timedOut;
}

bool DeviceWorker::busy() const {
  std::lock_guard const lock(state_->mutex);
  return state_->running;
}

double DeviceWorker::pendingSeconds() const {
  std::lock_guard const lock(state_->mutex);
  if (!state_->running) return 0.0;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - state_->since).count();
}

namespace {

void serve(std::shared_ptr<DeviceWorker::State> const& state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    state->changed.wait(lock, [&] { return state->stop || state->call; });
    if (!state->call) return;  // stopped, nothing handed over
    std::function<void()> const call = std::move(state->call);
    state->call = nullptr;
    lock.unlock();
    call();
    lock.lock();
    state->running = false;
    state->changed.notify_all();
  }
}

}  // namespace

}  // namespace Runner
