// The speed controller closed around a model fan (FirstOrderFan): step
// responses, steady state, duty resolution, windup against an unreachable
// target, a wrong fan curve, and the estimate of the full speed. Every run
// is repeated over seeded tach noise and judged on its worst seed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "fandriver/test/FirstOrderFan.h"
#include "fandriver/test/PlantFamily.h"
#include "fandriver/test/StepResponse.h"

namespace {

using FanDriver::TachSpeedControllerBase;
using FanDriverTest::FirstOrderFan;
using FanDriverTest::Trace;

constexpr double kMaxRpm = 10000.0;
constexpr int kSeeds = 20;

Kiv::Ptr<TachSpeedControllerBase> newController(double maxRpm = kMaxRpm, unsigned char pulses = 2) {
  return Kiv::make<TachSpeedControllerBase>("speedCtrlr", Units::Rpm(maxRpm), 22700u, pulses);
}

// One target held for a number of polls.
Trace hold(TachSpeedControllerBase& c, FirstOrderFan& fan, unsigned char percent, int polls) {
  c.doSetTargetFanSpeed(percent);
  return FanDriverTest::runPolls(c, fan, polls);
}

double rpmOf(double percent) { return percent * kMaxRpm / 100.0; }

struct StepFigures {
  int polls = 0;                   // to within 2 % of the target, for good
  double overshootOfStep = 0.0;    // percent of the step
  double overshootOfTarget = 0.0;  // percent of the target
  void worstIs(Trace const& t, double from, double to) {
    double const over = FanDriverTest::overshootRpm(t, from, to);
    polls = std::max(polls, FanDriverTest::settlingPolls(t, to, 0.02 * to));
    overshootOfStep = std::max(overshootOfStep, over * 100.0 / std::abs(to - from));
    overshootOfTarget = std::max(overshootOfTarget, over * 100.0 / to);
  }
};

TEST(ClosedLoop, StepsSettleWithinTheirPollBudgetsAndBarelyOvershoot) {
  StepFigures up, down;
  double steadyError = 0.0;
  for (unsigned seed = 1; seed <= kSeeds; ++seed) {
    auto c = newController();
    FirstOrderFan fan({}, seed);
    hold(*c, fan, 30, 60);
    Trace const rise = hold(*c, fan, 80, 60);
    Trace const fall = hold(*c, fan, 30, 60);
    up.worstIs(rise, rpmOf(30), rpmOf(80));
    down.worstIs(fall, rpmOf(80), rpmOf(30));
    steadyError =
        std::max({steadyError, FanDriverTest::steadyErrorPercent(FanDriverTest::tail(rise, 30), rpmOf(80)),
                  FanDriverTest::steadyErrorPercent(FanDriverTest::tail(fall, 30), rpmOf(30))});
  }
  std::printf(
      "30->80%%: %d polls, overshoot %.2f%% of step / %.2f%% of target; "
      "80->30%%: %d polls, overshoot %.2f%% of step / %.2f%% of target; steady error %.2f%%\n",
      up.polls, up.overshootOfStep, up.overshootOfTarget, down.polls, down.overshootOfStep,
      down.overshootOfTarget, steadyError);
  EXPECT_LE(up.polls, 4);
  EXPECT_LE(std::max(up.overshootOfStep, up.overshootOfTarget), 5.0);
  EXPECT_LE(down.polls, 8);
  EXPECT_LE(std::max(down.overshootOfStep, down.overshootOfTarget), 10.0);
  EXPECT_LT(steadyError, 1.0);
}

// Ten minutes at each target: the duty keeps to one count either side (no
// limit cycle, nothing growing) and the mean speed is on target.
TEST(ClosedLoop, HoldsEveryTargetWithinOneDutyCount) {
  for (unsigned char percent : {30, 45, 60, 80, 95, 100}) {
    std::uint32_t span = 0;
    double error = 0.0;
    for (unsigned seed = 1; seed <= kSeeds; ++seed) {
      auto c = newController();
      FirstOrderFan fan({}, seed);
      Trace const t = FanDriverTest::tail(hold(*c, fan, percent, 330), 300);
      span = std::max(span, FanDriverTest::dutySpan(t));
      error = std::max(error, FanDriverTest::steadyErrorPercent(t, rpmOf(percent)));
    }
    std::printf("hold %u%%: duty span %u counts, steady error %.2f%%\n", unsigned{percent}, span, error);
    EXPECT_LE(span, 2u) << int{percent};
    EXPECT_LT(error, 1.0) << int{percent};
  }
}

// A minute at a target the fan cannot reach (it is held to 90 % of its
// rating) charges nothing: the next step is as fast as from a free fan
// settled at the same speed (within a poll: the held fan has taught the law
// nothing of its curve meanwhile, the free one has been held at 90 %).
TEST(ClosedLoop, AnUnreachableTargetDoesNotWindUp) {
  int blocked = 0, free = 0;
  double overshoot = 0.0;
  for (unsigned seed = 1; seed <= kSeeds; ++seed) {
    auto c = newController();
    FirstOrderFan::Params capped;
    capped.ceiling = 0.9;
    FirstOrderFan fan(capped, seed);
    hold(*c, fan, 100, 30);
    EXPECT_EQ(c->integral(), 0.0);
    EXPECT_EQ(c->pwm(), 255u);
    Trace const after = hold(*c, fan, 30, 40);
    blocked = std::max(blocked, FanDriverTest::settlingPolls(after, rpmOf(30), 0.02 * rpmOf(30)));
    overshoot =
        std::max(overshoot, FanDriverTest::overshootRpm(after, rpmOf(90), rpmOf(30)) * 100.0 / rpmOf(30));

    auto reference = newController();
    FirstOrderFan freeFan({}, seed);
    hold(*reference, freeFan, 90, 30);
    Trace const normal = hold(*reference, freeFan, 30, 40);
    free = std::max(free, FanDriverTest::settlingPolls(normal, rpmOf(30), 0.02 * rpmOf(30)));
  }
  std::printf(
      "after 60 s against the ceiling: 90->30%% in %d polls (free fan: %d), overshoot %.2f%% of target\n",
      blocked, free, overshoot);
  EXPECT_LE(blocked, free + 1);
  EXPECT_LE(blocked, 8);
  EXPECT_LE(overshoot, 10.0);
}

// Fans whose curve is not the one the feed-forward assumes: the integral
// takes up the difference.
TEST(ClosedLoop, TheIntegralCorrectsAWrongFanCurve) {
  struct Case {
    char const* what;
    double stall;
    double gain;
  } const cases[] = {
      {"stalls at 25 %", 0.25, 1.0},
      {"stalls at 8 %", 0.08, 1.0},
      {"15 % weaker", 0.15, 0.85},
      {"10 % stronger", 0.15, 1.1},
      {"stalls at 22 %, 10 % weaker", 0.22, 0.9},
  };
  for (auto const& k : cases) {
    for (unsigned char percent : {30, 60, 80}) {
      double error = 0.0;
      std::uint32_t span = 0;
      for (unsigned seed = 1; seed <= kSeeds; ++seed) {
        auto c = newController();
        FirstOrderFan::Params params;
        params.stall = k.stall;
        params.gain = k.gain;
        FirstOrderFan fan(params, seed);
        Trace const t = FanDriverTest::tail(hold(*c, fan, percent, 150), 60);
        error = std::max(error, FanDriverTest::steadyErrorPercent(t, rpmOf(percent)));
        span = std::max(span, FanDriverTest::dutySpan(t));
      }
      std::printf("%s, %u%%: steady error %.2f%%, duty span %u\n", k.what, unsigned{percent}, error, span);
      EXPECT_LT(error, 1.0) << k.what << " at " << int{percent};
      EXPECT_LE(span, 2u) << k.what << " at " << int{percent};
    }
  }
}

TEST(ClosedLoop, EstimatesTheFullSpeedAndSnapsToARatedFigure) {
  struct Case {
    char const* what;
    double gain;
    bool alternate9000;
    double lo, hi;  // the maxRpm expected afterwards
  } const cases[] = {
      {"a 9000 rpm model, listed", 0.9, true, 9000.0, 9000.0},
      {"an 8000 rpm model, not listed", 0.8, true, 7920.0, 8080.0},
      {"the rated model", 1.0, true, 10000.0, 10000.0},
      {"a fan that does not turn", 0.0, true, 10000.0, 10000.0},
  };
  for (auto const& k : cases) {
    auto c = newController();
    if (k.alternate9000) c->alternateMaxRpmIs(7, Units::Rpm(9000.0));
    FirstOrderFan::Params params;
    params.gain = k.gain;
    FirstOrderFan fan(params, 3, 3000.0 * k.gain);
    c->doSetTargetFanSpeed(50);
    c->estimatingMaxRpmIs(true);
    int polls = 0;
    for (; c->estimatingMaxRpm() && polls < 30; ++polls) {
      c->handleTach(fan.tachCount());
      if (c->estimatingMaxRpm()) {
        EXPECT_EQ(c->pwm(), 255u) << k.what;
      }
      fan.advance(c->pwm(), FanDriverTest::kPollSeconds);
    }
    EXPECT_FALSE(c->estimatingMaxRpm()) << k.what;
    EXPECT_LE(polls, 10) << k.what;
    EXPECT_GE(c->maxRpm().value(), k.lo) << k.what;
    EXPECT_LE(c->maxRpm().value(), k.hi) << k.what;
    EXPECT_DOUBLE_EQ(c->targetFanSpeedRpm().value(), c->maxRpm().value() / 2) << k.what;
  }
}

}  // namespace

namespace {

using FanDriverTest::Plant;

std::unique_ptr<FanDriverTest::LoopController> newFamilyController() { return FanDriverTest::newLaw(); }

// The family of fans the controller is made for (PlantFamily.h), every step
// between the standard targets once the fan has been seen steady at two
// points, worst of 20 seeds. The goal: every step within 2 % in 5 polls, or
// in the fewest polls the fan allows at full or no duty where that is more
// (a fan three times slower than rated needs 8 to reach full speed from
// 30 %), and at most 5 % past its target. Every quiet fan whose lags up
// and down are alike meets it (one whose lag up is three times slower than
// down and down twice as fast as rated overshoots by up to 7 %); at three
// times the noise a hold needs more readings to tell a count of duty from
// the noise, a step may take several polls more, and a point of the curve
// taken from a few noisy readings may misplace a step by up to 9 %
// (docs/fan-law.md: the information limit).
// Every fan settles on every target it can reach: its mean speed over a
// step's last 10 polls within the 2 % band (quiet) or 5 % (noisy).
TEST(ClosedLoopFamily, EveryFanStepsWithinTheGoalAndSettles) {
  for (Plant const& plant : FanDriverTest::familyGrid()) {
    auto const steps = FanDriverTest::standardSteps(newFamilyController, plant, kSeeds);
    double const steady = std::max(steps.up.steadyError, steps.down.steadyError);
    std::printf("%s: up %d polls %.1f%%, down %d polls %.1f%%, steady error %.2f%%\n", plant.name().c_str(),
                steps.up.polls, steps.up.overshoot, steps.down.polls, steps.down.overshoot, steady);
    for (FanDriverTest::StepWorst const* w : {&steps.up, &steps.down}) {
      if (!plant.noisy() && plant.tauUpScale == plant.tauDownScale) {
        EXPECT_TRUE(w->meetsGoal()) << plant.name() << " " << w->where << ": " << w->polls << " polls, "
                                    << w->overshoot << " %";
      } else if (!plant.noisy()) {
        EXPECT_LE(w->excess, 0) << plant.name() << " " << w->where;
        EXPECT_LE(w->overshoot, 7.0) << plant.name() << " " << w->where;
      } else {
        EXPECT_LE(w->excess, 12) << plant.name() << " " << w->where;
        EXPECT_LE(w->overshoot, 9.0) << plant.name() << " " << w->where;
      }
    }
    EXPECT_LT(steady, plant.noisy() ? 5.0 : 2.0) << plant.name();
  }
}

// Where the fan is quiet and no slower than rated, steps are fast: a table
// of the family's corners with the polls and overshoot each must keep to.
TEST(ClosedLoopFamily, StepsOnQuietFansAreFastAndCalm) {
  struct Case {
    Plant plant;
    int upPolls = 0;
    double upOvershoot = 0.0;
    int downPolls = 0;
    double downOvershoot = 0.0;
  } const cases[] = {
      {{1.0, 0.15, 1.0, 1.0, 1.0}, 3, 1.0, 2, 1.5},   // the rated fan
      {{0.85, 0.10, 1.0, 1.0, 1.0}, 2, 2.5, 2, 1.5},  // weaker, stalls early
      {{0.85, 0.25, 1.0, 1.0, 1.0}, 2, 1.0, 2, 1.0},  // weaker, stalls late
      {{1.15, 0.10, 1.0, 1.0, 1.0}, 2, 1.5, 2, 1.0},  // stronger
      {{1.15, 0.25, 1.0, 1.0, 1.0}, 2, 1.0, 2, 1.5},
      // Twice as fast: the first push up assumes the fastest fan until the
      // lag is measured, so even these do not overshoot their first step.
      {{1.0, 0.15, 0.5, 0.5, 1.0}, 2, 1.5, 1, 1.5},
      {{0.85, 0.25, 0.5, 0.5, 1.0}, 1, 1.5, 1, 1.0},
      {{1.15, 0.25, 0.5, 0.5, 1.0}, 1, 1.0, 1, 1.5},
      {{1.0, 0.15, 3.0, 3.0, 1.0}, 9, 2.5, 6, 1.0},  // three times slower: full duty for several polls
  };
  for (auto const& k : cases) {
    auto const steps = FanDriverTest::standardSteps(newFamilyController, k.plant, kSeeds);
    EXPECT_LE(steps.up.polls, k.upPolls) << k.plant.name() << " " << steps.up.where;
    EXPECT_LE(steps.up.overshoot, k.upOvershoot) << k.plant.name();
    EXPECT_LE(steps.down.polls, k.downPolls) << k.plant.name() << " " << steps.down.where;
    EXPECT_LE(steps.down.overshoot, k.downOvershoot) << k.plant.name();
  }
}

// A fan that loses 15 % of its gain during a hold, just after a poll, is
// back within 2 % in a bounded number of polls (counted from the last poll
// before the change); the same for one that gains as much. Readings off on
// one side rescale the curve, the polls after refine it from every reading
// since the change, and the law moves again: every quiet fan no slower
// than rated within 3 polls, the goal, in every run but a rare one at twice
// the speed. At three times the noise, or on a fan three times slower, two
// readings tell the new speed only to a share of the band: most runs are
// back within three polls, the rest within a few more (the hold re-lands
// as the fit firms up) instead of staying off.
TEST(ClosedLoopFamily, AGainChangeDuringAHoldIsRecovered) {
  for (double factor : {0.85, 1.15}) {
    Plant rated;
    auto const worst = FanDriverTest::gainChange(newFamilyController, rated, kSeeds, factor);
    std::printf("gain x%.2f during a hold: back within 2 %% in %d polls (%s), %.1f%% past the target\n",
                factor, worst.polls, worst.where.c_str(), worst.overshoot);
    EXPECT_LE(worst.polls, FanDriverTest::kChangeGoalPolls) << factor;
    EXPECT_LE(worst.overshoot, 2.5) << factor;
  }
  struct Kind {
    bool slow, noisy;
    int polls;         // worst, any run of any fan of the kind
    double overshoot;  // percent, the same
    double runsMet;    // share of the runs back within 3 polls, at least
  };
  for (Kind const& k : {Kind{false, false, 4, 2.5, 0.995}, Kind{false, true, 11, 8.0, 0.9},
                        Kind{true, false, 6, 5.0, 0.98}, Kind{true, true, 36, 10.0, 0.5}}) {
    for (double factor : {0.85, 1.15}) {
      FanDriverTest::StepWorst all;
      for (Plant const& plant : FanDriverTest::familyGrid(false)) {
        if (plant.slow() != k.slow || plant.noisy() != k.noisy) continue;
        auto const worst = FanDriverTest::gainChange(newFamilyController, plant, kSeeds, factor);
        EXPECT_LE(worst.polls, k.polls) << plant.name() << " x" << factor << " " << worst.where;
        EXPECT_LE(worst.overshoot, k.overshoot) << plant.name() << " x" << factor << " " << worst.where;
        all.worstIs(worst);
      }
      std::printf("gain x%.2f, %s %s fans: %d of %d runs back within 3 polls, worst %d\n", factor,
                  k.slow ? "slow" : "quick", k.noisy ? "noisy" : "quiet", all.runsMet, all.runs, all.polls);
      EXPECT_GE(all.runsMet, k.runsMet * all.runs) << k.slow << k.noisy << " x" << factor;
    }
  }
}

// A fan changes at any moment, not only just after a poll: a change within
// a poll shows only part of itself at the next reading, which, taken for a
// whole poll of it, tells too small a change. The fit of the readings
// since tries the moments within the poll the change may have come at
// (the second reading tells which), and a law that lands short of the
// target where its curve was measured is not left there: level at one
// duty, off the target, twice in a row, it scales its curve to what it
// sees.
TEST(ClosedLoopFamily, AChangeWithinAPollIsRecovered) {
  for (bool slow : {false, true}) {
    for (double within : {0.3, 0.7}) {
      FanDriverTest::StepWorst all;
      for (Plant const& plant : FanDriverTest::familyGrid(false)) {
        if (plant.slow() != slow || plant.noiseScale > 1.0) continue;
        for (double factor : {0.85, 1.15})
          all.worstIs(FanDriverTest::gainChange(newFamilyController, plant, kSeeds, factor, within));
      }
      std::printf(
          "a change %.1f of a poll after it, %s quiet fans: %d of %d runs back within 3 polls, worst %d, "
          "%.1f%% past the target\n",
          within, slow ? "slow" : "quick", all.runsMet, all.runs, all.polls, all.overshoot);
      // Counted from the last poll before the change.
      EXPECT_LE(all.polls, slow ? 9 : 7) << within;
      EXPECT_GE(all.runsMet, (slow ? 0.6 : 0.93) * all.runs) << within;
      EXPECT_LE(all.overshoot, 7.0) << within;
    }
  }
}

// A quiet fan three times slower than rated shows only a fifth of a loss at
// the first poll after it, well within the gate of a hold's readings; the
// drift of two readings away from the mean, fitted along the lag, says the
// fan changed, and the law answers at the second poll with the full push
// of a step. Nearly every run is then back within 3 polls (the fewest any
// law can take: two readings to see the change, one poll at full duty),
// the rest, the tach's noise and the duty's count against them, within 12.
TEST(ClosedLoopFamily, ASlowFansLossIsAnsweredAtTheSecondPoll) {
  int runs = 0, answered = 0, nudged = 0, recovered = 0, worst = 0;
  for (Plant plant : FanDriverTest::familyGrid(false)) {
    if (plant.tauUpScale < 3.0 || plant.tauDownScale < 3.0 || plant.noiseScale > 1.0) continue;
    for (unsigned seed = 1; seed <= kSeeds; ++seed) {
      for (unsigned char percent : {30, 50, 80}) {
        if (!plant.reaches(percent / 0.85)) continue;
        auto c = newFamilyController();
        FirstOrderFan fan(plant.params(), seed);
        FanDriverTest::LoopRun run(*c, fan);
        run.hold(80, 20);
        run.hold(30, 20);
        run.hold(percent, 30);
        fan.params().gain *= 0.85;
        Trace const t = run.polls(40);
        double const target = FanDriverTest::familyRpm(percent);
        int const polls = FanDriverTest::settlingPolls(t, target, 0.02 * target);
        ++runs;
        // Answered: moved by more than the count a hold's integral takes.
        answered += std::abs(static_cast<int>(t[2].duty) - static_cast<int>(t[0].duty)) > 1;
        // The first reading of the drift is no reason for the integral's
        // count: taken, it would restart the hold and blind the drift watch.
        nudged += std::abs(static_cast<int>(t[1].duty) - static_cast<int>(t[0].duty)) == 1;
        recovered += polls <= 3;
        worst = std::max(worst, polls);
      }
    }
  }
  std::printf(
      "slow quiet fans, gain -15 %%: answered by the second poll in %d of %d runs, back within 3 "
      "polls in %d, worst %d polls\n",
      answered, runs, recovered, worst);
  EXPECT_GE(answered, runs * 95 / 100);
  EXPECT_EQ(nudged, 0);
  EXPECT_GE(recovered, runs * 90 / 100);
  EXPECT_LE(worst, 12);
}

// Ten minutes at a target: a noise-free fan is held at one duty; a noisy
// quiet one within a count.
TEST(ClosedLoopFamily, LongHoldsKeepTheirDuty) {
  for (unsigned char percent : {30, 45, 50, 80, 100}) {
    Plant quiet;
    quiet.noiseScale = 0.0;
    auto const still = FanDriverTest::longHold(newFamilyController, quiet, 1, percent);
    EXPECT_EQ(still.changes, 0) << int{percent};
    EXPECT_LT(still.steadyError, 0.5) << int{percent};
    auto const noisy = FanDriverTest::longHold(newFamilyController, Plant{}, kSeeds, percent);
    EXPECT_LE(noisy.span, 1u) << int{percent};
    EXPECT_LT(noisy.steadyError, 1.0) << int{percent};
  }
}

}  // namespace

namespace {

// A slow fan met while it spins up teaches a curve from readings that were
// still rising; the law must not hunt on it for ever. Within five minutes
// it has learned again and holds still, on target.
TEST(ClosedLoopFamily, ACurveLearnedDuringTheSpinUpIsRepaired) {
  for (Plant const plant : {Plant{0.85, 0.25, 3.0, 3.0, 1.0}, Plant{0.85, 0.25, 3.0, 3.0, 3.0},
                            Plant{1.15, 0.15, 3.0, 3.0, 3.0}, Plant{0.85, 0.10, 3.0, 3.0, 3.0}}) {
    std::uint32_t span = 0;
    double error = 0.0;
    for (unsigned seed = 1; seed <= kSeeds; ++seed) {
      auto c = newController();
      FirstOrderFan fan(plant.params(), seed);
      hold(*c, fan, 80, 20);
      Trace const t = FanDriverTest::tail(hold(*c, fan, 30, 330), 150);
      span = std::max(span, FanDriverTest::dutySpan(t));
      error = std::max(error, FanDriverTest::steadyErrorPercent(t, rpmOf(30)));
    }
    std::printf("%s, 30 %% after the spin-up, last 5 min: duty span %u, error %.2f%%\n", plant.name().c_str(),
                span, error);
    EXPECT_LE(span, 3u) << plant.name();
    EXPECT_LT(error, 2.0) << plant.name();
  }
}

}  // namespace
