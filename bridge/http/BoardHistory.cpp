/*
 * Thins snapshots to one a step as they arrive and drops old ones from the front.
 */
#include "bridge/http/BoardHistory.h"

#include <cmath>

namespace Http {

namespace {

double stepOf(double time) { return std::floor(time / BoardHistory::kRetention.step); }

}  // namespace

void BoardHistory::add(Entry snapshot) {
  double const now = snapshot->time;
  // With a step of 2 s, times 4.1 and 5.9 share step 2, so the later replaces the earlier.
  if (!kept_.empty() && stepOf(kept_.back()->time) == stepOf(now)) kept_.pop_back();
  kept_.push_back(std::move(snapshot));
  while (kept_.front()->time < now - kRetention.span || kept_.size() > kCapacity) kept_.pop_front();
}

}  // namespace Http
