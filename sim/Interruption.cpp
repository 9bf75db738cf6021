#include "sim/Interruption.h"

#include <atomic>

#include "kiv/ActivityManager.h"

namespace Sim {

namespace {

std::atomic<int> arrived{0};
std::atomic<Kiv::ActivityManager*> loop{nullptr};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<Kiv::ActivityManager*>::is_always_lock_free,
              "the handler may only touch lock-free atomics");

extern "C" void onSignal(int s) {
  int none = 0;
  arrived.compare_exchange_strong(none, s);
  if (Kiv::ActivityManager* m = loop.load()) m->stopIs();
}

}  // namespace

Interruption::Interruption() {
  arrived = 0;
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &action, &previous_[i]);
}

Interruption::~Interruption() {
  loop = nullptr;
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &previous_[i], nullptr);
}

void Interruption::loopIs(Kiv::ActivityManager* manager) { loop = manager; }

int Interruption::signal() { return arrived.load(); }

}  // namespace Sim
