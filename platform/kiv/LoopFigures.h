// Kiv::LoopFigures: what a real-time activity loop counts about itself, for
// the metrics of the program that runs it: how long its passes take on the
// wall clock, how many clock expiries fired late, and when the last pass
// ended. A plain value, written by the loop on its own thread; a program
// reads it there (ActivityManager::loopFigures) and hands a copy on.
//
// A virtual-time loop keeps none of it: its passes follow each other as
// fast as the machine runs and no expiry is ever late, and reading the wall
// clock there would cost every simulated pass.
#pragma once
#include <array>
#include <chrono>
#include <numeric>

#include "kiv/Types.h"

namespace Kiv {

struct LoopFigures {
  using WallClock = std::chrono::steady_clock;

  // The tuning: the histogram's upper bounds (seconds; a pass of the demo
  // board takes tens of microseconds, one that flushes a Redis pipeline or
  // serves a slow device some milliseconds), and how far past its time an
  // expiry counts as late (a tenth of the shortest period the agent arms,
  // the temperature pass's second).
  static constexpr std::array<double, 12> kPassBounds = {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005,
                                                         0.01,   0.025,   0.05,   0.1,   0.25,   1.0};
  static constexpr double kLateAfter = 0.1;

  // Passes by the first bound they took at most; the last, longer than every bound.
  std::array<U64, kPassBounds.size() + 1> passesWithin{};
  double passSeconds = 0.0;  // all passes together
  U64 lateExpiries = 0;
  WallClock::time_point lastPassEnd{};  // the clock's epoch until a pass has ended

  U64 passes() const { return std::accumulate(passesWithin.begin(), passesWithin.end(), U64{0}); }

  void passIs(WallClock::time_point began, WallClock::time_point ended) {
    double const seconds = std::chrono::duration<double>(ended - began).count();
    std::size_t bucket = 0;
    while (bucket < kPassBounds.size() && seconds > kPassBounds[bucket]) ++bucket;
    ++passesWithin[bucket];
    passSeconds += seconds;
    lastPassEnd = ended;
  }
  // An expiry due at `due` fires at `at` (loop seconds).
  void expiryIs(double due, double at) {
    if (at - due > kLateAfter) ++lateExpiries;
  }
};

}  // namespace Kiv
