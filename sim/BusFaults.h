// Sim::BusFaults: faults of the bus between the agent and the chip, so that
// a scenario can show how the agent copes with failing, throwing or stuck
// register accesses. The logged access path (LoggedHam) asks faultFor()
// before each access and carries the fault out; the event log marks every
// faulted access.
#pragma once
#include <cstdint>
#include <vector>

#include "fru/Access.h"
#include "scenario/Scenario.h"

namespace Sim {

// A rule (BusFaultEntry) matches register accesses by kind (read, write, aux
// or any) and offset range; from the moment it is set until its duration
// has passed it faults the accesses it matches, all of them or a share drawn
// at its rate. Draws come from one generator seeded from the scenario's
// seed and are made only for matching accesses of a rule with a rate below
// 1, so a run is reproducible access for access. The first rule, in the
// order set, that faults an access decides what happens to it:
//   fail   the access returns false and has no effect (the chip is not
//          reached; a read leaves the caller's buffer untouched);
//   throw  the access raises Fru::HamException and has no effect;
//   stuck  a read delivers the rule's byte and returns true (the chip is not
//          read); the chip's own byte is never seen.
// Setting a rule of kind none clears every rule.
//
// The logged access path (LoggedHam) asks faultFor() before each access and
// carries the fault out; the event log marks every faulted access.
class BusFaults {
 public:
  explicit BusFaults(std::uint64_t seed);

  // Sets a rule from Kiv::now() on; kind none clears every rule.
  void ruleIs(BusFaultEntry const& rule);
  bool empty() const { return rules_.empty(); }

  struct Fault {
    BusFaultKind kind = BusFaultKind::none;
    std::uint8_t stuck = 0;
  };
  // The fault for one access now (kind none: the access goes through).
  Fault faultFor(Fru::Access::Kind kind, std::uint32_t offset);

  // Accesses faulted so far.
  std::uint64_t injected() const { return injected_; }

 private:
  struct Rule {
    BusFaultEntry entry;
    double end = 0.0;  // Kiv::now() from which the rule no longer holds
  };
  bool draw(double rate);

  std::vector<Rule> rules_;
  std::uint64_t state_;
  std::uint64_t injected_ = 0;
};

// Does the scenario fault its bus at any time?
bool hasBusFaults(Scenario const& scenario);

}  // namespace Sim
