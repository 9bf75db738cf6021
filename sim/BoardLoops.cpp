/*
 * Divides a run's boards by index into consecutive groups, one activity loop each, and advances
 * the loops in sequence.
 */
#include "sim/BoardLoops.h"

#include <algorithm>
#include <cmath>

namespace Sim {

BoardLoops::BoardLoops(Kiv::ActivityManager::TimeMode mode, unsigned boards, bool inTurns) {
  unsigned const count = inTurns ? std::min(kMostLoops, (boards + kGroupBoards - 1) / kGroupBoards) : 1;
  // With 20000 boards in turns, 313 loops of 64 would pass the cap, so 256 loops take up to 79
  // boards each.
  groupBoards_ = std::max(1u, (boards + count - 1) / count);
  loops_.reserve(count);
  for (unsigned i = 0; i < count; ++i) loops_.push_back(Kiv::make<Kiv::ActivityManager>(mode));
}

void BoardLoops::runUntil(double t) const {
  for (auto const& loop : loops_) {
    Kiv::activityManagerIs(loop);
    loop->runUntil(t);
  }
  Kiv::activityManagerIs(loops_.front());
}

double BoardLoops::turn(double slice, double until) {
  if (!std::isfinite(until)) return kTurn;  // a run that only a signal ends
  return std::max(slice, std::min(kTurn, until));
}

}  // namespace Sim
