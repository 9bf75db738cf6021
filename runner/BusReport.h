// Runner::BusReport: the account of one bus's accesses. Every failed access
// is counted; the service log hears of failures at most once a minute: the
// first failure's reason, then, while failures go on (a chip gone, or one
// register that keeps failing between good accesses), a line a minute with
// how many failed since, and that the bus answers again once a stretch it
// spoke of ends. So a chip that is gone for an hour, or a fan whose tach
// fails at every poll, costs a line or two a minute, not one per access.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "runner/ServiceLog.h"

namespace Runner {

class BusReport {
 public:
  static constexpr std::chrono::seconds kReminderEvery{60};

  // bus: how the bus is named in messages (the --bus text).
  BusReport(std::string bus, ServiceLog const& log) : bus_(std::move(bus)), log_(log) {}

  void succeeded();
  // what: the access and why it failed, e.g. "read at 0x469: Input/output error".
  void failed(std::string const& what);
  // A change of the device itself (closed, reopened), said once.
  void note(ServiceLog::Priority priority, std::string const& what) const;

  std::uint64_t accesses() const { return accesses_; }
  std::uint64_t failures() const { return failures_; }
  bool failing() const { return stretch_ > 0; }
  std::string const& bus() const { return bus_; }

 private:
  std::string const bus_;
  ServiceLog const& log_;
  std::uint64_t accesses_ = 0;
  std::uint64_t failures_ = 0;
  std::uint64_t stretch_ = 0;  // failures in a row
  bool stretchSaid_ = false;   // the log heard of this stretch
  std::uint64_t unsaid_ = 0;   // failures since the last line about them
  std::chrono::steady_clock::time_point stretchStart_;
  std::optional<std::chrono::steady_clock::time_point> lastSaid_;
};

}  // namespace Runner
