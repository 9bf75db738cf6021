/*
 * Answers the two health probes from separate state: the time of the last pass, an atomic, and a
 * map of unmet conditions under a mutex. Only unmet conditions are stored, so one that was never
 * reported does not hold readiness back.
 */
#include "bridge/http/ServerHealth.h"

#include <cstdio>

namespace Http {

void ServerHealth::conditionIs(std::string const& name, bool met, std::string const& why) {
  std::lock_guard lock(mutex_);
  if (met) {
    unmet_.erase(name);
  } else {
    unmet_[name] = why.empty() ? "not yet" : why;
  }
}

ServerHealth::Answer ServerHealth::alive(Clock::time_point now) const {
  Clock::rep const last = lastPass_.load(std::memory_order_relaxed);
  if (last == 0) return {503, "stalled: the loop has not ended a pass yet\n"};
  double const ago = std::chrono::duration<double>(now - Clock::time_point(Clock::duration(last))).count();
  char text[96];
  bool const alive = ago <= std::chrono::duration<double>(kAliveWithin).count();
  // A pass stored after now was taken gives a negative age, which counts as alive and is shown as
  // 0.0.
  std::snprintf(text, sizeof text, "%s: the loop's last pass ended %.1f s ago\n", alive ? "alive" : "stalled",
                ago < 0 ? 0.0 : ago);
  return {alive ? 200 : 503, text};
}

ServerHealth::Answer ServerHealth::ready() const {
  std::lock_guard lock(mutex_);
  if (unmet_.empty()) return {200, "ready\n"};
  std::string text = "not ready:";
  char const* comma = " ";
  for (auto const& [name, why] : unmet_) {
    text.append(comma).append(name).append(" ").append(why);
    comma = "; ";
  }
  return {503, text.append("\n")};
}

}  // namespace Http
