// Runner::ServiceManager: what the runner tells the service manager that
// started it, through libsystemd's sd_notify (nothing happens when
// NOTIFY_SOCKET is not set): READY=1 once the agent's mounts are complete,
// RELOADING=1 and READY=1 around a re-read of the board file, STOPPING=1 as
// a stop begins, a STATUS= line whenever the runner's status text changes,
// and WATCHDOG=1 at a share of the interval the manager asks for
// (WATCHDOG_USEC). The pings come from a clock reactor of the activity loop
// itself: a loop that is stuck (a callback that never returns) sends none,
// and the manager restarts the service.
#pragma once
#include <memory>
#include <string>

#include "kiv/Clock.h"

namespace Runner {

class ServiceManager {
 public:
  ServiceManager();
  ~ServiceManager();
  ServiceManager(ServiceManager const&) = delete;
  ServiceManager& operator=(ServiceManager const&) = delete;

  void ready() const;
  void reloading() const;
  void stopping() const;
  // Sent only when it differs from the last one sent.
  void statusIs(std::string const& status);

  // The manager's watchdog interval in seconds, 0 when it asks for none.
  double watchdogInterval() const { return watchdogInterval_; }
  // Starts the pings on the activity loop, when a watchdog is asked for;
  // stop ends them (before the loop goes).
  void watchdogStart();
  void watchdogStop();

 private:
  class Pinger;
  double watchdogInterval_ = 0.0;
  std::string status_;
  Kiv::Ptr<Pinger> pinger_;
};

}  // namespace Runner
