// Closed-loop runs of a tach speed controller on a FirstOrderFan, and the
// figures of a step response. A poll is what the agent's poll does every
// 2 seconds: read the count, hand it to the controller, apply the new duty
// until the next poll.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "fandriver/TachSpeedControllerBase.h"
#include "fandriver/test/FirstOrderFan.h"

namespace FanDriverTest {

inline constexpr double kPollSeconds = 2.0;

struct Poll {
  double rpm;          // the fan's true speed when the poll read it
  std::uint32_t duty;  // the duty the poll applied
};
using Trace = std::vector<Poll>;

inline Trace runPolls(FanDriver::TachSpeedControllerBase& controller, FirstOrderFan& fan, int polls) {
  Trace trace;
  for (int n = 0; n < polls; ++n) {
    Poll poll{fan.rpm(), 0};
    controller.handleTach(fan.tachCount());
    poll.duty = controller.pwm();
    trace.push_back(poll);
    fan.advance(poll.duty, kPollSeconds);
  }
  return trace;
}

// Polls after the request until the speed enters the band around the target
// for good: 1 means the speed read by the second poll after the request,
// 2 s later, and every one after it, is within the band.
inline int settlingPolls(Trace const& trace, double target, double band) {
  int polls = 0;
  for (int n = 0; n < static_cast<int>(trace.size()); ++n)
    if (std::abs(trace[n].rpm - target) > band) polls = n + 1;
  return polls;
}

// How far the speed went past the target in the direction of the step, in
// rpm (0 when it never did).
inline double overshootRpm(Trace const& trace, double from, double to) {
  double worst = 0.0;
  for (auto const& poll : trace) worst = std::max(worst, to > from ? poll.rpm - to : to - poll.rpm);
  return worst;
}

// The last n polls of a trace.
inline Trace tail(Trace const& trace, std::size_t n) {
  return {trace.end() - static_cast<std::ptrdiff_t>(std::min(n, trace.size())), trace.end()};
}

// |mean speed - target| in percent of the target.
inline double steadyErrorPercent(Trace const& polls, double target) {
  double sum = 0.0;
  for (auto const& poll : polls) sum += poll.rpm;
  return std::abs(sum / static_cast<double>(polls.size()) - target) * 100.0 / target;
}

inline std::uint32_t dutySpan(Trace const& polls) {
  auto const [lo, hi] = std::minmax_element(polls.begin(), polls.end(),
                                            [](Poll const& a, Poll const& b) { return a.duty < b.duty; });
  return hi->duty - lo->duty;
}

}  // namespace FanDriverTest
