// Sb820::SensorHealth: the health rule of one temperature sensor, kept apart
// from the registers, the framework and the tracing of the reading pass
// (KivTemp) so that it can be read and tested on its own. It judges each
// pass from what the pass found, keeps the counts of rejections, and chooses
// the period to the next pass: one second, or 120 seconds for a sensor
// judged failed, which is looked at rarely. A plain value, all in this
// header; no locking.
#pragma once
#include <cstdint>
#include <limits>

namespace Sb820 {

class SensorHealth {
 public:
  static constexpr double kPollInterval = 1.0;
  static constexpr double kFailedPollInterval = 120.0;
  // More implausible passes in a row than this: the sensor counts as failed.
  static constexpr std::uint8_t kImplausiblePassesTolerated = 2;
  // Passes in a row that may find no data once the sensor has delivered
  // some (a conversion that is not ready yet) before such a pass is judged
  // implausible.
  static constexpr std::uint32_t kNoDataPassesTolerated = 2;

  // What a reading pass found.
  enum class Reading {
    // Nothing to convert: two zero bytes, a failed read or no calibration.
    noData,
    // A smoothed temperature inside the plausible window, or outside it.
    plausible,
    implausible,
  };

  // What a pass is to report.
  struct Verdict {
    enum class Judgement {
      // A conversion not ready yet: nothing is reported.
      notReady,
      plausible,
      implausible,
    } judgement;
    // The sensor counts as failed: reported after the judgement.
    bool failed;
    // Seconds to the next pass.
    double nextPoll;
  };

  // Judges one pass and counts it. `hadData`: the sensor has delivered data
  // before. `recorded`: the judgement reaches a status record; one that
  // reaches none (no record, or a controller still being built) changes no
  // count of rejections.
  //
  // Two zero bytes are what the chip shows before its first conversion, so
  // a pass without data is not ready yet before the first data and for the
  // first kNoDataPassesTolerated passes in a row after it. From then on such
  // a pass is judged implausible: a sensor that stopped converting (a dead
  // bus, a shorted or disconnected input) must not keep its last
  // temperature as plausible. A pass with data ends the run.
  Verdict judge(Reading reading, bool hadData, bool recorded);

  bool failed() const { return consecutiveInvalid_ > kImplausiblePassesTolerated; }
  // The period the sensor is polled at in its present state.
  double pollInterval() const { return failed() ? kFailedPollInterval : kPollInterval; }

  // Rejections in total; they keep growing across recoveries.
  std::uint32_t invalid() const { return invalid_; }
  void invalidIs(std::uint32_t n) { invalid_ = n; }
  // Rejections in a row: an 8-bit count that starts again from 0 after 255.
  std::uint8_t consecutiveInvalid() const { return consecutiveInvalid_; }
  void consecutiveInvalidIs(std::uint8_t n) { consecutiveInvalid_ = n; }
  // Passes in a row without data since the last one with data (counted once
  // the sensor has delivered data); saturates rather than wrapping, so a
  // long dead spell stays judged.
  std::uint32_t noDataPasses() const { return noDataPasses_; }

 private:
  std::uint32_t invalid_ = 0;
  std::uint8_t consecutiveInvalid_ = 0;
  std::uint32_t noDataPasses_ = 0;
};

// Defined here, inline: the reading pass runs it for every sensor every
// second, and a call into another file would not be inlined.
inline SensorHealth::Verdict SensorHealth::judge(Reading reading, bool hadData, bool recorded) {
  using Judgement = Verdict::Judgement;
  Judgement judgement = Judgement::implausible;
  if (reading == Reading::noData) {
    if (hadData && noDataPasses_ < std::numeric_limits<std::uint32_t>::max()) ++noDataPasses_;
    if (!hadData || noDataPasses_ <= kNoDataPassesTolerated) {
      return {.judgement = Judgement::notReady, .failed = false, .nextPoll = kPollInterval};
    }
  } else {
    noDataPasses_ = 0;
    if (reading == Reading::plausible) judgement = Judgement::plausible;
  }
  if (recorded) {
    if (judgement == Judgement::plausible) {
      consecutiveInvalid_ = 0;
    } else {
      ++invalid_;
      consecutiveInvalid_ = static_cast<std::uint8_t>(consecutiveInvalid_ + 1);
    }
  }
  return {.judgement = judgement, .failed = failed(), .nextPoll = pollInterval()};
}

}  // namespace Sb820
