/*
 * Counts a bus's accesses and decides which failures reach the service log. failed() and
 * succeeded() share the state of the current stretch, while lastSaid_ outlives a stretch, so a
 * register failing between good accesses is still held to one line per kReminderEvery.
 */
#include "runner/BusReport.h"

#include <cmath>
#include <sstream>

namespace Runner {

namespace {

std::string seconds(std::chrono::steady_clock::duration d) {
  std::ostringstream out;
  out.precision(1);
  out << std::fixed << std::chrono::duration<double>(d).count() << " s";
  return out.str();
}

}  // namespace

void BusReport::succeeded() {
  ++accesses_;
  if (stretch_ == 0) return;
  // A stretch the log never heard of ends silently.
  if (stretchSaid_) {
    log_.info("bus " + bus_ + " answers again, after " + std::to_string(stretch_) + " failed accesses in " +
              seconds(std::chrono::steady_clock::now() - stretchStart_));
  }
  stretch_ = 0;
  stretchSaid_ = false;
}

void BusReport::failed(std::string const& what) {
  ++accesses_;
  ++failures_;
  ++unsaid_;
  auto const now = std::chrono::steady_clock::now();
  if (stretch_++ == 0) stretchStart_ = now;
  if (lastSaid_ && now - *lastSaid_ < kReminderEvery) return;
  if (!lastSaid_) {
    log_.warning("bus " + bus_ + ": " + what);
  } else if (stretch_ > 1) {
    log_.warning("bus " + bus_ + " still failing: " + std::to_string(stretch_) + " failed accesses in " +
                 seconds(now - stretchStart_) + ", the last " + what);
  } else {
    // First failure of a new stretch: failures at 0, 30 and 60 s with successes between them log
    // "2 failed accesses since 60.0 s ago" at the last.
    log_.warning("bus " + bus_ + ": " + std::to_string(unsaid_) + " failed accesses since " +
                 seconds(now - *lastSaid_) + " ago, the last " + what);
  }
  lastSaid_ = now;
  stretchSaid_ = true;
  unsaid_ = 0;
}

void BusReport::note(ServiceLog::Priority priority, std::string const& what) const {
  log_.line(priority, "bus " + bus_ + ": " + what);
}

}  // namespace Runner
