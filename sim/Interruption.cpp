#include "sim/Interruption.h"

#include <atomic>

#include "kiv/ActivityManager.h"

namespace Sim {

namespace {

std::atomic<int> arrived{0};
// When the first signal arrived, monotonic nanoseconds; 0 before.
std::atomic<long long> arrivedAt{0};
std::atomic<Kiv::ActivityManager*> loop{nullptr};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<long long>::is_always_lock_free &&
                  std::atomic<Kiv::ActivityManager*>::is_always_lock_free,
              "the handler may only touch lock-free atomics");

long long monotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);  // async-signal-safe
  return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

// Every call here is async-signal-safe: atomics, clock_gettime, the loop's
// stopIs, sigaction and raise.
extern "C" void onSignal(int s) {
  long long const now = monotonicNanoseconds();
  long long first = 0;
  if (arrivedAt.compare_exchange_strong(first, now)) {
    arrived = s;
    if (Kiv::ActivityManager* m = loop.load()) m->stopIs();
    return;
  }
  if (now - first < Interruption::kSameRequestSeconds * 1'000'000'000LL) return;  // the same request
  // Asked again, well after: the orderly end may hang; end the process as
  // the signal does by default. It is raised again once this handler returns.
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(s, &byDefault, nullptr);
  raise(s);
}

}  // namespace

Interruption::Interruption() {
  arrived = 0;
  arrivedAt = 0;
  struct sigaction action {};
  action.sa_handler = onSignal;
  // One handler at a time: the three signals wait for each other.
  sigemptyset(&action.sa_mask);
  for (int s : kSignals) sigaddset(&action.sa_mask, s);
  // A signal taken as a repeat must not fail a write of the orderly end
  // (the summary on a pipe) with EINTR: interrupted calls resume.
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &action, &previous_[i]);
}

Interruption::~Interruption() {
  loop = nullptr;
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &previous_[i], nullptr);
}

void Interruption::loopIs(Kiv::ActivityManager* manager) { loop = manager; }

int Interruption::signal() { return arrived.load(); }

}  // namespace Sim
