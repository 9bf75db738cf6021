// Http::LineBudget: how many event-log lines a flood of refused requests may
// write. Every refused steering request is worth a line (who tried, and
// why), but a client that sends thousands a second must not fill the disk:
// at most perSecond lines a second are written, the others are counted, and
// the next line written carries how many went unwritten before it. Taken
// from any server thread.
#pragma once
#include <chrono>
#include <cstdint>
#include <mutex>

namespace Http {

class LineBudget {
 public:
  using Clock = std::chrono::steady_clock;
  explicit LineBudget(unsigned perSecond) : perSecond_(perSecond) {}

  // Whether a line may be written at now; when it may, *unwritten is set to
  // the lines refused since the last one written.
  bool take(Clock::time_point now, std::uint64_t* unwritten) {
    std::lock_guard lock(mutex_);
    if (now - windowStart_ >= std::chrono::seconds(1)) {
      windowStart_ = now;
      taken_ = 0;
    }
    if (taken_ >= perSecond_) {
      ++unwritten_;
      return false;
    }
    ++taken_;
    *unwritten = unwritten_;
    unwritten_ = 0;
    return true;
  }

 private:
  unsigned const perSecond_;
  std::mutex mutex_;
  Clock::time_point windowStart_{};
  unsigned taken_ = 0;
  std::uint64_t unwritten_ = 0;
};

}  // namespace Http
