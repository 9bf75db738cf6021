// The figures of a step response, from the event log of a run: the rotor's
// true speed at each tach read (the "rpm" key of the model chip's read
// lines), one sample per poll.
//
// Polls are counted from the start of a step's window (Step::windowStart):
// poll 0 is the first read at or after it (the speed before the fan could
// answer the request, or the last poll before a change of the fan). A step has settled after n
// polls when the read of poll n and every later one in the step's window
// lie within kBand of the target; overshoot is how far the speed went past
// the target in the step's direction, and the steady error the mean of the
// window's last kSteadyPolls polls against the target, both in percent of
// the target.
#pragma once
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/step-report/StepSchedule.h"

namespace StepReport {

inline constexpr double kBand = 0.02;
inline constexpr std::size_t kSteadyPolls = 10;

struct Sample {
  double t;
  double rpm;
};
// Per fan id, the rotor speed at every poll, in time order.
using Samples = std::map<unsigned, std::vector<Sample>>;

// Reads the log's tach reads: one sample per poll (the low byte's line).
Samples samplesOf(std::istream& log);

struct Figures {
  int polls = 0;  // -1: never settled within the window
  double overshoot = 0.0;
  double steadyError = 0.0;
};

// The figures of one step of one fan (target in rpm), from its samples in
// the step's window, kHoldSeconds from its start.
Figures figuresOf(std::vector<Sample> const& samples, Step const& step, double maxRpm);

}  // namespace StepReport
