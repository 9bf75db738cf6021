// Sb820::SensorHealth: the judgement of one reading pass.
#include "temperature/SensorHealth.h"

#include <limits>

namespace Sb820 {

SensorHealth::Verdict SensorHealth::judge(Reading reading, bool hadData, bool recorded) {
  using Judgement = Verdict::Judgement;
  Judgement judgement = Judgement::implausible;
  if (reading == Reading::noData) {
    if (hadData && noDataPasses_ < std::numeric_limits<std::uint32_t>::max()) ++noDataPasses_;
    // With two passes tolerated, the third in a row without data goes on below as implausible.
    if (!hadData || noDataPasses_ <= kNoDataPassesTolerated) {
      // Returning before the counting leaves a run of rejections as it was, neither extended nor
      // ended.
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
  // Evaluated after the counting, so the third recorded rejection in a row already yields failed
  // and 120 seconds.
  return {.judgement = judgement, .failed = failed(), .nextPoll = pollInterval()};
}

}  // namespace Sb820
