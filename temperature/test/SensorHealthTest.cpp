// The sensor's health rule on its own: sequences of passes and the verdict
// each one gets (not ready, plausible, implausible, failed, and the period
// to the next pass), with the rejection counts they leave.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "temperature/SensorHealth.h"

namespace {

using Sb820::SensorHealth;
using Judgement = SensorHealth::Verdict::Judgement;

// One pass: P plausible, I implausible, 0 no data, each judged with a status
// record to report to; lower case (p, i, o) for a pass whose judgement
// reaches none. The sensor has had data once it has seen a P or an I.
SensorHealth::Reading readingOf(char pass) {
  switch (pass) {
    case 'P':
    case 'p': return SensorHealth::Reading::plausible;
    case 'I':
    case 'i': return SensorHealth::Reading::implausible;
    default: return SensorHealth::Reading::noData;
  }
}

// A verdict as text: N not ready, P plausible, I implausible, with "!" when
// the sensor counts as failed; then the next poll period.
std::string textOf(SensorHealth::Verdict const& v) {
  std::string text = v.judgement == Judgement::notReady    ? "N"
                     : v.judgement == Judgement::plausible ? "P"
                                                           : "I";
  if (v.failed) text += "!";
  return text + (v.nextPoll == SensorHealth::kFailedPollInterval ? "/120" : v.nextPoll == 1.0 ? "" : "/?");
}

TEST(SensorHealth, JudgesSequencesOfPasses) {
  struct Case {
    char const* name;
    bool hadData;           // data came before the first pass
    std::uint8_t startRun;  // rejections in a row before the first pass
    char const* passes;
    char const* verdicts;   // one per pass, space-separated
    std::uint32_t invalid;  // rejections in total afterwards
    std::uint8_t run;       // rejections in a row afterwards
  } const cases[] = {
      {"more than two implausible in a row back off; a plausible one recovers", false, 0, "IIIIPI",
       "I I I!/120 I!/120 P I", 5, 1},
      {"no data before any data is never judged", false, 0, "00000", "N N N N N", 0, 0},
      {"no data after data: two passes tolerated, then judged", true, 0, "000000", "N N I I I!/120 I!/120", 4,
       4},
      {"data ends a run without data, and so does an implausible reading", true, 0, "00P00I00",
       "N N P N N I N N", 1, 1},
      {"a failed sensor that stops delivering is looked at again soon, then judged", false, 0, "III000",
       "I I I!/120 N N I!/120", 4, 4},
      {"judgements that reach no record count nothing", false, 0, "iiipooo", "I I I P N N I", 0, 0},
      {"a failed sensor stays failed through unrecorded passes", false, 0, "IIIpi",
       "I I I!/120 P!/120 I!/120", 3, 3},
      {"the run count is 8 bits: after 255 it starts again from 0", false, 255, "IIII", "I I I I!/120", 4, 3},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    SensorHealth health;
    health.consecutiveInvalidIs(c.startRun);
    bool hadData = c.hadData;
    std::string verdicts;
    for (char const* p = c.passes; *p != '\0'; ++p) {
      SensorHealth::Reading const reading = readingOf(*p);
      bool const recorded = *p == 'P' || *p == 'I' || *p == '0';
      if (!verdicts.empty()) verdicts += ' ';
      verdicts += textOf(health.judge(reading, hadData, recorded));
      hadData = hadData || reading != SensorHealth::Reading::noData;
      // The state between passes chooses the rhythm a resumed sensor is
      // re-armed in.
      EXPECT_EQ(health.pollInterval(), health.failed() ? 120.0 : 1.0);
    }
    EXPECT_EQ(verdicts, c.verdicts);
    EXPECT_EQ(health.invalid(), c.invalid);
    EXPECT_EQ(health.consecutiveInvalid(), c.run);
  }
}

TEST(SensorHealth, CountsTheRunOfPassesWithoutDataOnlyOnceDataHasCome) {
  SensorHealth health;
  for (int i = 0; i < 3; ++i) health.judge(SensorHealth::Reading::noData, false, true);
  EXPECT_EQ(health.noDataPasses(), 0U);
  for (int i = 0; i < 3; ++i) health.judge(SensorHealth::Reading::noData, true, true);
  EXPECT_EQ(health.noDataPasses(), 3U);
  health.judge(SensorHealth::Reading::implausible, true, false);
  EXPECT_EQ(health.noDataPasses(), 0U);
}

}  // namespace
