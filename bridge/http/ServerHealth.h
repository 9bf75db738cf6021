// Http::ServerHealth: what /healthz and /readyz answer, filled in by the
// program that serves (the simulator, the runner), read by the server.
//
// Alive (/healthz): the activity loop ended a pass within the last
// kAliveWithin. The board's loop passes at least once a second while it
// runs (the temperature pass), so a loop that has not for seconds is stuck:
// 200 "alive: ..." or 503 "stalled: ...", with how long ago.
// Ready (/readyz): every condition the program named is met (the agent's
// mounts complete, the state database connected when one is configured):
// 200 "ready", or 503 "not ready: " and the unmet ones with why.
#pragma once
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace Http {

class ServerHealth {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kAliveWithin{5};

  struct Answer {
    int status;
    std::string text;
  };

  // From the activity loop, at the end of every pass.
  void passIs(Clock::time_point at = Clock::now()) {
    lastPass_.store(at.time_since_epoch().count(), std::memory_order_relaxed);
  }
  // A readiness condition, by name ("mounts", "state database"); unmet
  // ones say why ("incomplete", "disconnected").
  void conditionIs(std::string const& name, bool met, std::string const& why = "");

  Answer alive(Clock::time_point now = Clock::now()) const;
  Answer ready() const;

 private:
  std::atomic<Clock::rep> lastPass_{0};  // 0: no pass yet
  mutable std::mutex mutex_;
  std::map<std::string, std::string> unmet_;  // name -> why
};

}  // namespace Http
