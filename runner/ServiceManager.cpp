/*
 * Tells the service manager about the run's state through sd_notify, which does nothing when no
 * manager is listening. The watchdog pings come from a clock reactor on the activity loop, so they
 * stop when the loop hangs, and that is what lets the manager notice.
 */
#include "runner/ServiceManager.h"

#include <systemd/sd-daemon.h>

#include "kiv/ActivityManager.h"
#include "runner/RunnerTuning.h"

namespace Runner {

class ServiceManager::Pinger : public Kiv::Clock::NotifieeConst {
 public:
  explicit Pinger(double period) : period_(period) {}
  void onTime() override {
    // Re-armed first: a ping that fails must not end the pings.
    armIn(period_);
    sd_notify(0, "WATCHDOG=1");
  }

 private:
  double period_;
};

ServiceManager::ServiceManager() {
  uint64_t usec = 0;
  // The interval arrives in microseconds: 30000000 becomes 30 seconds, which gives a ping every
  // 15.
  if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) watchdogInterval_ = static_cast<double>(usec) / 1e6;
}

ServiceManager::~ServiceManager() { watchdogStop(); }

// May be called again, as the teardown and the destructor both do; the second call finds no
// pinger.
void ServiceManager::watchdogStop() {
  if (pinger_) pinger_->notifierIs(nullptr);
  pinger_ = nullptr;
}

void ServiceManager::ready() const { sd_notify(0, "READY=1"); }
void ServiceManager::reloading() const { sd_notify(0, "RELOADING=1"); }
void ServiceManager::stopping() const { sd_notify(0, "STOPPING=1"); }

void ServiceManager::statusIs(std::string const& status) {
  if (status == status_) return;
  status_ = status;
  sd_notify(0, ("STATUS=" + status).c_str());
}

void ServiceManager::watchdogStart() {
  // Does nothing without a watchdog interval or when the pings are already running.
  if (watchdogInterval_ <= 0 || pinger_) return;
  pinger_ = Kiv::make<Pinger>(watchdogInterval_ * Tuning::kWatchdogShare);
  pinger_->hasNotificationActiveIs(true);
  pinger_->notifierIs(Kiv::activityManager()->clock());
  sd_notify(0, "WATCHDOG=1");
  pinger_->armIn(watchdogInterval_ * Tuning::kWatchdogShare);
}

}  // namespace Runner
