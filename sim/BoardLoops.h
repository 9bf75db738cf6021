// Sim::BoardLoops: the activity loops a run's boards run on.
//
// A single board, and a rack whose boards are seen together as they run
// (one event log, a server, a Redis mirror, the wall clock), run on one
// loop: the lines of all boards come out in the order of time. A rack that
// only reports at its end (the summary, or nothing) needs no such order
// between boards, which share nothing: its boards run in groups, each group
// on its own loop, and the groups take turns of simulated time. A group's
// boards stay in the processor's cache for the length of a turn instead of
// being fetched from memory at every expiry, so ten thousand boards run at
// nearly the speed of a hundred. Each board sees exactly what it would see
// on the one loop (its own expiries in the same order, at the same times).
#pragma once
#include <vector>

#include "kiv/ActivityManager.h"

namespace Sim {

class BoardLoops {
 public:
  // Boards per group: a group's state (about 40 KiB a board) fits well
  // within the share of the last-level cache one process can count on.
  static constexpr unsigned kGroupBoards = 64;
  // At most this many loops (each holds two descriptors): more boards make
  // larger groups.
  static constexpr unsigned kMostLoops = 256;
  // The least simulated time of a turn, in seconds: long enough that a
  // group's boards are fetched once for many expiries.
  static constexpr double kTurn = 30.0;

  // One loop, or (inTurns) one per group of the boards.
  BoardLoops(Kiv::ActivityManager::TimeMode mode, unsigned boards, bool inTurns);

  bool inTurns() const { return loops_.size() > 1; }
  std::vector<Kiv::Ptr<Kiv::ActivityManager>> const& loops() const { return loops_; }
  // The loop a board runs on (by its index in the run).
  Kiv::ActivityManager& of(unsigned board) const { return *loops_[board / groupBoards_]; }
  // Makes the board's loop the process's, for everything done on the board's behalf.
  void install(unsigned board) const { Kiv::activityManagerIs(loops_[board / groupBoards_]); }
  // Runs every loop to t, one after another; the first is the process's
  // loop afterwards. Every loop stands at t then, unless one was stopped.
  void runUntil(double t) const;
  // The length of the turns a run to `until` is simulated in, given the
  // run's slice (the sampling step of its progress).
  static double turn(double slice, double until);

 private:
  unsigned groupBoards_;
  std::vector<Kiv::Ptr<Kiv::ActivityManager>> loops_;
};

}  // namespace Sim
