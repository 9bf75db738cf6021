// Soak::LogChecker: the event-log invariants a churn run must keep. Fed the
// run's scenario and then its event log line by line, it follows the board
// as the log's action lines change it, reports each broken invariant as a
// violation, and counts what the run did, for the report.
#pragma once
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "scenario/Scenario.h"

namespace Soak {

struct Violation {
  double t;
  std::string what;
};

struct Totals {
  std::uint64_t lines = 0;
  std::uint64_t actions = 0;
  std::uint64_t accesses = 0;
  std::uint64_t faulted = 0;  // accesses the bus faulted
  std::uint64_t errors = 0;   // "error" lines, of which:
  // the expected ones, which the churn's board asks for: an access the
  // scenario faulted to throw ("register read at 0x46a failed: bus fault"),
  // and a measured speed outside 0 to 100 % that the agent refuses (fans
  // the board rates below their top speed, or with maxRpm or pulses 0);
  std::uint64_t faultErrors = 0;
  std::uint64_t rangeErrors = 0;
  std::uint64_t fanPolls = 0;
  std::uint64_t sensorReads = 0;

  std::uint64_t unexpectedErrors() const { return errors - faultErrors - rangeErrors; }
  void add(Totals const& o);
};

// The invariants:
// - cadence: every fan in the configuration that the agent set up (id and
//   group 1 to 5 when it was set up) has its tach read at most 2 s after the
//   last read, or after it was added or normal mode resumed, while the chip
//   is in normal mode; every sensor on an input 0 to 19 has its reading read
//   at most 1 s after the last, or 120 s while its last published health is
//   "failed" (or it has published none, having no status record);
// - no register access for a removed element: an offset that only a fan
//   (tach, tach enable, its group's control block), a sensor (its reading)
//   or an LED block (its pins) used, and that no element now in the
//   configuration uses, is not touched once that element is gone;
// - no access at the absent-pin offset 0xFFFFFFFF;
// - no stalled fan reported as working: while a stall fault holds, the
//   fan's health is never published as 1.
class LogChecker {
 public:
  explicit LogChecker(Sim::Scenario const& scenario);

  // One line; a line that lacks a key its kind has throws nlohmann::json's
  // out_of_range.
  void line(nlohmann::json const& l);
  // The run ended at until: obligations due before it must have been met.
  void end(double until);

  std::vector<Violation> const& violations() const { return violations_; }
  Totals const& totals() const { return totals_; }
  // The first few error lines that are not of the expected kinds, as the log gave them.
  std::vector<std::string> const& unexpectedErrors() const { return unexpectedErrors_; }

 private:
  struct Fan {
    bool present = false;
    bool setUp = false;
    unsigned group = 0;
    double deadline = kNever;  // the next tach read is due by then
  };
  struct Sensor {
    bool present = false;
    double lastRead = 0.0;
    int health = 0;  // last published hwStatus, 0 before any
  };
  struct Led {
    std::uint32_t red;
    std::uint32_t green;
  };
  static constexpr double kNever = 1e300;

  void action(nlohmann::json const& l, double t);
  void access(nlohmann::json const& l, double t);
  void fanIs(unsigned id, unsigned group, double t, bool replace);
  void sensorIs(unsigned input, double t);
  void overdue(double t);
  void ownersChanged();
  void violation(double t, std::string what);
  void error(std::string const& message);

  bool diags_ = false;
  std::map<unsigned, Fan> fans_;
  std::set<unsigned> stalled_;
  std::map<unsigned, Sensor> sensors_;
  std::map<std::string, Led> leds_;
  std::set<std::uint32_t> everOwned_;
  std::set<std::uint32_t> forbidden_;
  double lastT_ = 0.0;
  std::vector<Violation> violations_;
  std::vector<std::string> unexpectedErrors_;
  Totals totals_;
};

}  // namespace Soak
