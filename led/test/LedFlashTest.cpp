// Two-colour writes and the flash timer.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "led/test/LedTestSupport.h"

namespace {

using namespace LedTest;

constexpr U32 kRed = 0x61;
constexpr U32 kGreen = 0x62;

class LedFlashTest : public Fixture {
 protected:
  // Lit-ness of the red element sampled in the middle of each half-second
  // step from t to t + 0.5 * n.
  std::string pattern(double t, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
      runUntil(t + 0.5 * i + 0.25);
      out += isLit(kRed) ? 'L' : '.';
    }
    return out;
  }
  int expiries() const { return sink->expiries; }
};

TEST_F(LedFlashTest, RedGreenWriteIsReadModifyWriteRedFirst) {
  addBlock("a", kRed, kGreen);
  start();
  chip->byteIs(kRed, 0x61);
  chip->byteIs(kGreen, 0x01);
  logsClear();
  ctrl->ledBlock("a")->doWriteRedGreen(true, false);
  EXPECT_EQ(chip->accesses(), (std::vector<Fru::Access>{{Fru::Access::read, kRed, 0x61},
                                                        {Fru::Access::write, kRed, 0x01},
                                                        {Fru::Access::read, kGreen, 0x01},
                                                        {Fru::Access::write, kGreen, 0x41}}));
  // The buffer and the values are traced as raw bytes.
  EXPECT_EQ(messages(),
            (std::vector<std::string>{"calling redGreen: 1 0", "in red on readbuf = a",
                                      "writing \x01 to red @ offset 97", "in green off readbuf = \x01",
                                      "writing A to green @ offset 98"}));
  for (auto const& r : sink->records) {
    EXPECT_EQ(r.level, 7) << r.message;
    EXPECT_EQ(r.function, "doWriteRedGreen") << r.message;
  }
  logsClear();
  ctrl->ledBlock("a")->doWriteRedGreen(false, true);
  EXPECT_EQ(messages(), (std::vector<std::string>{"calling redGreen: 0 1", "in red off readbuf= \x01",
                                                  "writing A to red @ offset 97", "in green on readbuf = A",
                                                  "writing \x01 to green @ offset 98"}));
}

// Lit from the start, still lit through the first expiry (off then on at
// once), dark at the second, and so on every half period.
TEST_F(LedFlashTest, FlashPatternAndArming) {
  addBlock("a", kRed, kNoPin, lit(true, false));
  start();
  runUntil(10.0);
  lightIs("a", lit(true, false, false, 2.0));
  EXPECT_TRUE(traced("setting min time in handleLedConfig: a"));
  EXPECT_EQ(clockOf("a")->timeMin(), 11.0);
  // A change while armed keeps the rhythm.
  runUntil(10.5);
  lightIs("a", lit(false, true, false, 2.0));
  EXPECT_EQ(clockOf("a")->timeMin(), 11.0);
  EXPECT_EQ(pattern(10.0, 12), "LLLL..LL..LL");
  EXPECT_EQ(clockOf("a")->timeMin(), 16.0);
}

// One expiry of a single-colour block in the on phase: it touches only its
// own register, off and then on again.
TEST_F(LedFlashTest, SingleColourExpiryTouchesOneRegister) {
  addBlock("a", kRed, kNoPin, lit(true, false, false, 1.0));
  start();
  logsClear();
  runUntil(0.5);
  EXPECT_EQ(chip->accesses(), (std::vector<Fru::Access>{{Fru::Access::read, kRed, 0x00},
                                                        {Fru::Access::write, kRed, 0x40},
                                                        {Fru::Access::read, kRed, 0x40},
                                                        {Fru::Access::write, kRed, 0x00}}));
  auto const m = messages();
  std::vector<std::string> const head(m.begin(), m.begin() + 11);
  EXPECT_EQ(head, (std::vector<std::string>{"Led a in handleTime", "Led a past init filter", "Led a is now 1",
                                            "Led a flash off", "redOffset_ = 97",
                                            "Led a trying to turn red off", "Led a have read red",
                                            "Led a clear active lo red", "Led a have write red",
                                            "Led a flash on", "Handling LedConfig for LedBlock: a"}));
  EXPECT_EQ(m.back(), "Led a setting future time");
  // The expiry's own lines carry its name; the re-applied setting carries
  // handleLedConfig's.
  for (auto const& r : sink->records) {
    EXPECT_EQ(r.level, 7) << r.message;
    bool const ownLine = r.message.starts_with("Led a ") || r.message.starts_with("redOffset_");
    EXPECT_EQ(r.function, ownLine ? "handleClockTimeout" : "handleLedConfig") << r.message;
  }
  EXPECT_FALSE(traced("greeOffset- = 98"));
  EXPECT_EQ(clockOf("a")->timeMin(), 1.0);
}

TEST_F(LedFlashTest, TwoColourOffStepDrivesBothDark) {
  addBlock("a", kRed, kGreen, lit(false, false, true, 1.0));
  start();
  runUntil(0.5);
  logsClear();
  runUntil(1.0);
  EXPECT_EQ(writes(), (std::vector<std::pair<U32, int>>{{kRed, 0x40}, {kGreen, 0x40}}));
  for (char const* m : {"Led a is now 0", "greeOffset- = 98", "Led a trying to turn grn off",
                        "Led a have read grn", "Led a clear active lo grn", "Led a have write grn"}) {
    EXPECT_TRUE(traced(m)) << m;
  }
  EXPECT_FALSE(traced("Led a flash on"));
}

// Stopping writes the steady colour at once; the next expiry writes it again
// and disarms. The phase then carries over to the next episode: stopped in
// the on phase, the LED goes dark at the first expiry after a restart;
// stopped in the off phase, it stays lit through it.
TEST_F(LedFlashTest, StoppingAndThePhaseCarriedOver) {
  struct Case {
    double stopAt;
    bool phase;
    std::string restart;
  };
  for (auto const& c : {Case{1.5, false, "LLLL..LL"}, Case{2.5, true, "LL..LL.."}}) {
    SCOPED_TRACE(c.stopAt);
    reset();
    addBlock("a", kRed, kNoPin, lit(true, false, false, 2.0));
    start();
    runUntil(c.stopAt);
    logsClear();
    lightIs("a", lit(true, false));
    EXPECT_TRUE(isLit(kRed));
    EXPECT_EQ(writes().size(), 1U);
    EXPECT_TRUE(clockOf("a")->isArmed());
    runUntil(std::ceil(c.stopAt));
    EXPECT_TRUE(traced("Led a not flashing anymore"));
    EXPECT_EQ(writes().size(), 2U);
    EXPECT_FALSE(clockOf("a")->isArmed());
    EXPECT_TRUE(std::isinf(clockOf("a")->timeMin()));
    EXPECT_EQ(ctrl->ledBlock("a")->flashingState(), c.phase);
    int const before = expiries();
    runUntil(20.0);
    EXPECT_EQ(expiries(), before);
    EXPECT_TRUE(isLit(kRed));

    lightIs("a", lit(true, false, false, 2.0));
    EXPECT_EQ(pattern(20.0, 8), c.restart);
  }
}

// The timer does not look at the mode: in diagnostics each expiry still
// drives the LED dark and the on phase writes nothing; normal mode re-lights.
TEST_F(LedFlashTest, DiagnosticsKeepTheTimerRunningDark) {
  addBlock("a", kRed, kNoPin, lit(true, false, false, 2.0));
  start();
  config->opModeIs(1);
  EXPECT_EQ(pattern(0.0, 6), "LL....");
  EXPECT_TRUE(clockOf("a")->isArmed());
  config->opModeIs(0);
  EXPECT_TRUE(isLit(kRed));
}

TEST_F(LedFlashTest, RemovedBlockGetsNoFurtherExpiry) {
  addBlock("a", kRed, kNoPin, lit(true, false, false, 2.0));
  addBlock("b", kGreen, kNoPin, lit(true, false, false, 2.0));
  start();
  runUntil(1.5);
  auto held = ctrl->ledBlock("a");  // kept alive: only the mark stops it
  config->ledBlockDel("a");
  logsClear();
  runUntil(10.0);
  EXPECT_FALSE(traced("Led a in handleTime"));
  EXPECT_TRUE(traced("Led b in handleTime"));
  for (auto const& [offset, value] : writes()) EXPECT_EQ(offset, kGreen);
}

// A flash period that would put the next expiry at or before now must not
// make the timer fire over and over at one instant: such periods are steady
// light. An infinite period arms the clock at positive infinity (disarmed).
TEST_F(LedFlashTest, BadFlashPeriodsDoNotSpin) {
  double const nan = std::numeric_limits<double>::quiet_NaN();
  double const inf = std::numeric_limits<double>::infinity();
  struct Case {
    double period;
    double startAt;
    int maxExpiries;  // over 10 s
  };
  for (auto const& c :
       {Case{-1.0, 5.0, 0}, Case{nan, 5.0, 0}, Case{inf, 5.0, 0}, Case{1e-17, 1.0, 0}, Case{1e-12, 1e6, 0}}) {
    SCOPED_TRACE(c.period);
    SCOPED_TRACE(c.startAt);
    for (bool whileFlashing : {false, true}) {
      reset();
      sink->limit = 1000;
      addBlock("a", kRed, kNoPin, lit(true, false));
      start();
      sink->expiries = 0;
      runUntil(c.startAt);
      if (whileFlashing) lightIs("a", lit(true, false, false, 2.0));
      lightIs("a", lit(true, false, false, c.period));
      runUntil(c.startAt + 10.0);
      EXPECT_EQ(now(), c.startAt + 10.0);
      EXPECT_LE(expiries(), c.maxExpiries + (whileFlashing ? 1 : 0));
      if (c.maxExpiries == 0) {
        EXPECT_FALSE(clockOf("a")->isArmed());
        EXPECT_TRUE(isLit(kRed));
      }
    }
  }
}

// A fast period that moves the clock runs as given: 0.04 s re-arms every
// 0.02 s, the LED changing phase at each expiry after the first.
TEST_F(LedFlashTest, FastPeriodsRunAsGiven) {
  addBlock("a", kRed, kNoPin, lit(true, false));
  start();
  runUntil(1.0);
  sink->expiries = 0;
  lightIs("a", lit(true, false, false, 0.04));
  EXPECT_DOUBLE_EQ(clockOf("a")->timeMin(), 1.02);
  for (double expected : {1.04, 1.06, 1.08}) {
    runUntil(clockOf("a")->timeMin());
    EXPECT_DOUBLE_EQ(clockOf("a")->timeMin(), expected);
  }
  EXPECT_EQ(expiries(), 3);
}

// A pin access that throws during an expiry is reported, and the flashing
// goes on at its rhythm: both phases of the flash keep coming once the bus
// is back. Steady light that fails on its last expiry leaves the timer
// disarmed, so that flashing can start again later.
TEST_F(LedFlashTest, ExpiryThatThrowsKeepsTheRhythm) {
  addBlock("a", kRed, kNoPin, lit(true, false, false, 2.0));
  start();
  EXPECT_EQ(clockOf("a")->timeMin(), 1.0);
  chip->faultIs(Fru::Access::read, kRed, Fru::RegisterFile::Fault::throws);
  runUntil(2.5);
  EXPECT_EQ(Kiv::activityManager()->callbackErrors(), 2U);
  EXPECT_EQ(clockOf("a")->timeMin(), 3.0);
  chip->faultIs(Fru::Access::read, kRed, Fru::RegisterFile::Fault::none);
  std::string const flashing = pattern(3.0, 8);
  EXPECT_TRUE(flashing == "LL..LL.." || flashing == "..LL..LL") << flashing;

  runUntil(7.5);
  lightIs("a", lit(true, false));
  chip->faultIs(Fru::Access::read, kRed, Fru::RegisterFile::Fault::throws);
  runUntil(8.5);
  EXPECT_EQ(Kiv::activityManager()->callbackErrors(), 3U);
  EXPECT_FALSE(clockOf("a")->isArmed());
  chip->faultIs(Fru::Access::read, kRed, Fru::RegisterFile::Fault::none);
  lightIs("a", lit(true, false, false, 2.0));
  EXPECT_EQ(clockOf("a")->timeMin(), 9.5);
}

}  // namespace
