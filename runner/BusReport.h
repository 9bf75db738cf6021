// Runner::BusReport: the account of one bus's accesses. Every failed access
// is counted; the service log hears when a stretch of failures starts (the
// first failure's reason), once a minute while it lasts, and when the bus
// answers again, so that a chip that is gone for an hour costs sixty lines,
// not a line per access.
#pragma once
#include <chrono>
#include <cstdint>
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
  std::chrono::steady_clock::time_point stretchStart_;
  std::chrono::steady_clock::time_point lastReminder_;
};

}  // namespace Runner
