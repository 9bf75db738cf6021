/*
 * Turns the event log of a run into speed samples per fan, and the samples into the figures of one
 * step. samplesOf goes through the log once; figuresOf then takes one fan's samples and one step,
 * cuts out the step's window and works on that alone. Neither keeps any state, so the same samples
 * serve for every step.
 */
#include "tools/step-report/StepAnalysis.h"

#include <algorithm>
#include <cmath>
#include <istream>

namespace StepReport {

namespace {

// The fan whose tach count's low byte a register holds (fans 1 to 5 at
// f * 5 + 1124), or 0 for any other register.
unsigned fanOfTachLow(unsigned offset) {
  for (unsigned f = 1; f <= 5; ++f)
    if (offset == f * 5 + 1124) return f;
  return 0;
}

}  // namespace

Samples samplesOf(std::istream& log) {
  Samples samples;
  for (std::string text; std::getline(log, text);) {
    auto const line = nlohmann::json::parse(text);
    if (line["ev"] != "read" || !line.contains("rpm") || !line["rpm"].is_number()) continue;
    if (unsigned const fan = fanOfTachLow(line["offset"].get<unsigned>()))
      samples[fan].push_back({line["t"].get<double>(), line["rpm"].get<double>()});
  }
  return samples;
}

Figures figuresOf(std::vector<Sample> const& samples, Step const& step, double maxRpm) {
  double const target = step.to * maxRpm / 100.0;
  double const from = step.from * maxRpm / 100.0;
  std::vector<double> window;
  double const start = step.windowStart();
  for (Sample const& s : samples)
    if (s.t >= start && s.t < start + kHoldSeconds) window.push_back(s.rpm);
  Figures f;
  // A target of zero would be divided by below.
  if (window.empty() || !(target > 0.0)) {
    f.polls = -1;
    return f;
  }
  for (std::size_t n = 0; n < window.size(); ++n) {
    // The last poll outside the band decides: if polls 0, 1 and 3 are outside, the result is 4.
    if (std::abs(window[n] - target) > kBand * target) f.polls = static_cast<int>(n) + 1;
    double const past = target > from ? window[n] - target : target - window[n];
    f.overshoot = std::max(f.overshoot, past * 100.0 / target);
  }
  // The window's last poll was still outside the band, so the step never settled.
  if (f.polls >= static_cast<int>(window.size())) f.polls = -1;
  std::size_t const tail = std::min(kSteadyPolls, window.size());
  double sum = 0.0;
  for (std::size_t n = window.size() - tail; n < window.size(); ++n) sum += window[n];
  f.steadyError = std::abs(sum / static_cast<double>(tail) - target) * 100.0 / target;
  return f;
}

}  // namespace StepReport
