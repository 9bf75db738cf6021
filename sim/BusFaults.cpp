#include "sim/BusFaults.h"

#include <algorithm>

#include "kiv/ActivityManager.h"

namespace Sim {

namespace {

bool matches(BusAccess access, Fru::Access::Kind kind) {
  switch (access) {
    case BusAccess::any: return true;
    case BusAccess::read: return kind == Fru::Access::read;
    case BusAccess::write: return kind == Fru::Access::write;
    case BusAccess::aux: return kind == Fru::Access::aux;
  }
  return false;
}

// splitmix64: a small generator whose sequence is fixed by its definition,
// the same on every platform and library (the standard distributions are not).
std::uint64_t next(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

}  // namespace

// Kept apart from the model's tach noise, which draws from the same seed.
BusFaults::BusFaults(std::uint64_t seed) : state_(seed ^ 0x6275736661756C74ULL) {}

void BusFaults::ruleIs(BusFaultEntry const& rule) {
  if (rule.kind == BusFaultKind::none) {
    rules_.clear();
    return;
  }
  rules_.push_back({rule, Kiv::now() + rule.duration});
}

bool BusFaults::draw(double rate) {
  if (rate >= 1.0) return true;
  if (rate <= 0.0) return false;
  return static_cast<double>(next(state_) >> 11) * 0x1.0p-53 < rate;
}

BusFaults::Fault BusFaults::faultFor(Fru::Access::Kind kind, std::uint32_t offset) {
  if (rules_.empty()) return {};
  double const now = Kiv::now();
  std::erase_if(rules_, [now](Rule const& r) { return now >= r.end; });
  for (auto const& r : rules_) {
    BusFaultEntry const& e = r.entry;
    if (offset < e.first || offset > e.last || !matches(e.access, kind)) continue;
    if (e.kind == BusFaultKind::stuck && kind != Fru::Access::read) continue;
    if (!draw(e.rate)) continue;
    ++injected_;
    return {e.kind, e.value};
  }
  return {};
}

bool hasBusFaults(Scenario const& scenario) {
  return !scenario.busFaults.empty() ||
         std::any_of(scenario.events.begin(), scenario.events.end(),
                     [](Event const& e) { return e.action == Action::busFault; });
}

}  // namespace Sim
