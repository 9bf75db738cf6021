// The 2-second poll: tach count, published speed and health, duty, re-arm;
// overspeed and bus faults that never stop a fan's polling; fans on
// separate clocks.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <utility>

#include "fan/test/FanTestSupport.h"
#include "fandriver/TachConversion.h"

namespace FanTest {
namespace {

std::string hex(U32 value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

using Environment::Cooling::FanStatus;
using FanPolling = Fixture;

struct Reading {
  U8 high;
  U8 low;
  U16 traced;  // the count as read
  U16 handed;  // the count the speed controller gets
  FanStatus::HwStatus health;
  friend std::ostream& operator<<(std::ostream& os, Reading const& r) {
    return os << "registers " << unsigned{r.high} << "/" << unsigned{r.low};
  }
};

class Poll : public Fixture, public testing::WithParamInterface<Reading> {};

TEST_P(Poll, ReadsHighThenLowPublishesAndWritesTheDuty) {
  Reading const r = GetParam();
  // An unknown maximum makes every finite speed a sample the controller
  // keeps, so its measurement shows the count it was handed.
  Fan const f = addFan(2, 3, 50.0, 0);
  start();
  chip->byteIs(speedBase(2) + 1, r.high);
  chip->byteIs(speedBase(2), r.low);
  logsClear();
  runUntil(2.0);

  auto const controller = fan(2)->speedController();
  U8 const duty = static_cast<U8>(controller->pwm());
  EXPECT_EQ(accesses(), pollAccesses(2, 3, r.high, r.low, duty));
  EXPECT_EQ(controller->measuredRpm().value(), FanDriver::rpmFromTach(r.handed, 22700, 2));
  EXPECT_EQ(f.status->speed(), Environment::FanSpeed(controller->fanSpeed()));
  EXPECT_EQ(f.status->hwStatus(), r.health);
  std::vector<std::string> const expected{
      "handling time",
      "doing poll",
      "tach speed from register: " + std::to_string(r.traced),
      "writing speed to status = " + std::to_string(controller->fanSpeed()),
      "do adjust fan speed",
      "writing pwm of " + std::to_string(duty)};
  EXPECT_EQ(messages(), expected);
  for (auto const& record : sink->records) EXPECT_EQ(record.level, 8) << record.message;
  EXPECT_EQ(sink->records[0].function, "handleTime");
  EXPECT_EQ(sink->records[1].function, "doPoll");
  EXPECT_EQ(sink->records[4].function, "doAdjustFanSpeed");
  EXPECT_EQ(fan(2)->clock()->timeMin(), 4.0);
}

INSTANTIATE_TEST_SUITE_P(Counts, Poll,
                         testing::Values(Reading{0x12, 0x34, 0x1234, 0x1234, FanStatus::hwStatusWorking},
                                         Reading{0x00, 0x00, 0, 1, FanStatus::hwStatusWorking},
                                         Reading{0xFF, 0xFF, 0xFFFF, 0xFFFF, FanStatus::hwStatusFailed}));

TEST_F(FanPolling, PollRegulatesTowardTheRequest) {
  Fan const f = addFan(1, 1, 60.0);
  start();
  // 60 % of 10000 rpm with two pulses per turn on the 22700 Hz tach clock.
  tachIs(1, FanDriver::tachFromRpm(6000, 22700, 2));
  runUntil(2.0);
  EXPECT_EQ(f.status->speed(), Environment::FanSpeed(60));
  EXPECT_EQ(f.status->hwStatus(), FanStatus::hwStatusWorking);
  EXPECT_LT(fan(1)->speedController()->pwm(), 255U);  // off full duty once regulated
  EXPECT_EQ(chip->byte(inputControlBase(1) + 3), fan(1)->speedController()->pwm());
}

// A speed above 100 % of the fan's maxRpm (a fan built stronger than its
// rating, or another fan put in the slot) is the fan turning at full speed
// and more: it is published as 100 % and working, the duty the controller
// took from it is written (the fan must come off the full duty it starts
// at), the overspeed is traced at every such poll and reported to the loop
// once an episode, and the fan is still polled, so that what follows (a
// normal speed, a stall) is seen.
TEST_F(FanPolling, OverspeedIsPublishedAsFullSpeedAndReportedOnceAnEpisode) {
  Fan const fast = addFan(1, 1);
  Fan const steady = addFan(2, 2);
  start();
  // 45 counts stand for about 15100 rpm: 151 % of the rated 10000 rpm, a
  // genuine overspeed (below the controller's glitch bound of twice that).
  tachIs(1, 45);
  U16 const halfSpeed = FanDriver::tachFromRpm(5000, 22700, 2);
  tachIs(2, halfSpeed);
  logsClear();
  runUntil(2.0);

  EXPECT_EQ(Kiv::activityManager()->callbackErrors(), 1U);
  EXPECT_EQ(Kiv::activityManager()->lastCallbackError(),
            "FanSpeed::value < FanSpeed::min or > FanSpeed::max not allowed");
  EXPECT_TRUE(traced("writing speed to status = 151"));
  EXPECT_TRUE(traced("overspeed of Fan: 1: 151 %, published as 100 % (1 polls in a row)"));
  EXPECT_EQ(fast.status->hwStatus(), FanStatus::hwStatusWorking);
  EXPECT_EQ(fast.status->speed(), Environment::FanSpeed(100));
  EXPECT_EQ(fan(1)->clock()->timeMin(), 4.0);
  EXPECT_EQ(steady.status->hwStatus(), FanStatus::hwStatusWorking);
  EXPECT_EQ(accesses(), joined({pollAccesses(1, 1, 0, 45, U8(fan(1)->speedController()->pwm())),
                                pollAccesses(2, 2, U8(halfSpeed >> 8), U8(halfSpeed & 0xFF),
                                             U8(fan(2)->speedController()->pwm()))}));
  EXPECT_LT(fan(1)->speedController()->pwm(), 255U);  // regulating down from the full duty it started at

  // The same episode goes on: traced and counted, not reported again.
  logsClear();
  runUntil(4.0);
  EXPECT_TRUE(traced("overspeed of Fan: 1: 151 %, published as 100 % (2 polls in a row)"));
  EXPECT_EQ(Kiv::activityManager()->callbackErrors(), 1U);
  tachIs(1, halfSpeed);
  runUntil(6.0);
  EXPECT_EQ(fast.status->speed(), Environment::FanSpeed(50));
  EXPECT_EQ(fast.status->hwStatus(), FanStatus::hwStatusWorking);
  tachIs(1, 45);  // a new episode is reported again
  runUntil(8.0);
  EXPECT_EQ(Kiv::activityManager()->callbackErrors(), 2U);
  tachIs(1, 0xFFFF);  // the rotor stalls
  runUntil(10.0);
  EXPECT_EQ(fast.status->hwStatus(), FanStatus::hwStatusFailed);
  EXPECT_EQ(Kiv::activityManager()->callbackErrors(), 2U);
}

// A resume reaches every fan even when some of them fail their poll, and
// each failure is counted with the loop's callback errors (none is left for
// the notification guard to swallow); the failing fans stay armed.
TEST_F(FanPolling, ResumeServesEveryFanAndReportsEachFailure) {
  addFan(1, 1);
  addFan(2, 2);
  Fan const after = addFan(3, 3);
  start();
  chip->faultIs(Access::read, speedBase(1) + 1, Fru::RegisterFile::Fault::throws);
  chip->faultIs(Access::read, speedBase(2) + 1, Fru::RegisterFile::Fault::throws);
  tachIs(3, FanDriver::tachFromRpm(5000, 22700, 2));
  auto const guarded = Kiv::Expect::failures();
  logsClear();
  opModeIs(Sb820::normalMode);
  EXPECT_EQ(Kiv::Expect::failures(), guarded);
  EXPECT_EQ(Kiv::activityManager()->callbackErrors(), 2U);
  EXPECT_TRUE(traced("resuming Fan: 1 failed: register read at 0x" + hex(speedBase(1) + 1) +
                     " failed: injected fault"));
  EXPECT_TRUE(traced("resuming Fan: 2 failed: register read at 0x" + hex(speedBase(2) + 1) +
                     " failed: injected fault"));
  EXPECT_EQ(after.status->hwStatus(), FanStatus::hwStatusWorking);
  for (U8 id : {1, 2, 3}) EXPECT_EQ(fan(id)->clock()->timeMin(), 2.0) << unsigned{id};
}

// Bus faults on one fan's accesses: the fan stays polled every 2 s; a tach
// that cannot be read feeds nothing and publishes nothing, until the third
// such poll in a row reports the fan failed at 0 %; a throw is reported as a
// callback error each time. Once the bus recovers the fan reads as working.
struct BusFault {
  char const* what;
  Access::Kind kind;
  bool onTach;  // the tach's high byte, else the PWM duty register
  Fru::RegisterFile::Fault fault;
  friend void PrintTo(BusFault const& b, std::ostream* os) { *os << b.what; }
};
class BusFaultOnPoll : public Fixture, public testing::WithParamInterface<BusFault> {};

TEST_P(BusFaultOnPoll, FanStaysWatched) {
  BusFault const b = GetParam();
  Fan const f = addFan(1, 1);
  start();
  tachIs(1, FanDriver::tachFromRpm(5000, 22700, 2));
  runUntil(2.0);
  ASSERT_EQ(f.status->hwStatus(), FanStatus::hwStatusWorking);
  U32 const offset = b.onTach ? speedBase(1) + 1 : inputControlBase(1) + 3;
  chip->faultIs(b.kind, offset, b.fault);
  bool const throws = b.fault == Fru::RegisterFile::Fault::throws;

  for (int k = 1; k <= 4; ++k) {
    logsClear();
    double const t = 2.0 + 2.0 * k;
    runUntil(t);
    EXPECT_EQ(fan(1)->clock()->timeMin(), t + 2.0) << k;
    EXPECT_EQ(Kiv::activityManager()->callbackErrors(), throws ? U64(k) : 0U) << k;
    auto const made = accesses();
    bool const dutyTried = std::any_of(made.begin(), made.end(), [&](Access const& a) {
      return a.kind == Access::write && a.offset == inputControlBase(1) + 3;
    });
    // After a throwing tach read nothing more is attempted in that poll.
    EXPECT_EQ(dutyTried, !(b.onTach && throws)) << k;
    if (b.onTach && k >= 3) {
      EXPECT_EQ(f.status->hwStatus(), FanStatus::hwStatusFailed) << k;
      EXPECT_EQ(f.status->speed(), Environment::FanSpeed(0)) << k;
    } else {
      EXPECT_EQ(f.status->hwStatus(), FanStatus::hwStatusWorking) << k;
      EXPECT_EQ(f.status->speed(), Environment::FanSpeed(50)) << k;
    }
  }
  if (b.onTach) {
    EXPECT_TRUE(traced("tach of Fan: 1 not read (4 polls in a row)"));
  }

  chip->faultIs(b.kind, offset, Fru::RegisterFile::Fault::none);
  runUntil(12.0);
  EXPECT_EQ(f.status->hwStatus(), FanStatus::hwStatusWorking);
  EXPECT_EQ(f.status->speed(), Environment::FanSpeed(50));
  EXPECT_EQ(fan(1)->clock()->timeMin(), 14.0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BusFaultOnPoll,
    testing::Values(BusFault{"tachReadFails", Access::read, true, Fru::RegisterFile::Fault::fail},
                    BusFault{"tachReadThrows", Access::read, true, Fru::RegisterFile::Fault::throws},
                    BusFault{"dutyWriteFails", Access::write, false, Fru::RegisterFile::Fault::fail},
                    BusFault{"dutyWriteThrows", Access::write, false, Fru::RegisterFile::Fault::throws}),
    [](testing::TestParamInfo<BusFault> const& info) { return std::string(info.param.what); });

// An observer of a fan's status may drop that fan, or the whole controller,
// from inside the poll or the resume that publishes: the pass finishes
// safely (a fan taken out of the map gets no duty written) and the dropped
// fans stay silent afterwards.
struct Drop {
  char const* what;
  bool controller;  // drop the controller, else only fan 1
  bool resume;      // publish from a resume, else from a clock tick
  friend void PrintTo(Drop const& d, std::ostream* os) { *os << d.what; }
};
class DropFromObserver : public Fixture, public testing::WithParamInterface<Drop> {};

class StatusObserver : public FanStatus::NotifieeConst {
 public:
  explicit StatusObserver(std::function<void()> onSpeed) : onSpeed_(std::move(onSpeed)) {}
  void onSpeed() override { std::exchange(onSpeed_, nullptr)(); }

 private:
  std::function<void()> onSpeed_;
};

TEST_P(DropFromObserver, PassEndsSafely) {
  Drop const d = GetParam();
  Fan const dropped = addFan(1, 1);
  addFan(2, 2);
  start();
  U16 const halfSpeed = FanDriver::tachFromRpm(5000, 22700, 2);
  tachIs(1, halfSpeed);
  tachIs(2, halfSpeed);
  auto const observer = Kiv::make<StatusObserver>([&] {
    if (d.controller) {
      fanCtrl = nullptr;  // the only reference outside the framework
    } else {
      controller->fanConfigDel(FanId(1));
    }
  });
  observer->notifierIs(dropped.status);
  observer->isRegisteredNotifieeIs(true);
  observer->hasNotificationActiveIs(true);
  logsClear();
  if (d.resume) {
    opModeIs(Sb820::normalMode);
  } else {
    runUntil(2.0);
  }
  EXPECT_EQ(Kiv::activityManager()->callbackErrors(), 0U);
  if (!d.controller) {
    for (auto const& a : accesses()) {
      EXPECT_FALSE(a.kind == Access::write && a.offset == inputControlBase(1) + 3) << a;
    }
  }

  logsClear();
  runUntil(10.0);
  // Fan 2 goes on with its period: re-armed at 2 s by the resume at 0 s, or
  // at 4 s by the tick at 2 s.
  std::size_t const fan2Polls = d.controller ? 0 : d.resume ? 5 : 4;
  EXPECT_EQ(accesses().size(), 3 * fan2Polls);
  for (auto const& a : accesses()) EXPECT_NE(a.offset, speedBase(1)) << a;
}

INSTANTIATE_TEST_SUITE_P(Drops, DropFromObserver,
                         testing::Values(Drop{"fanInPoll", false, false}, Drop{"fanInResume", false, true},
                                         Drop{"controllerInPoll", true, false},
                                         Drop{"controllerInResume", true, true}),
                         [](testing::TestParamInfo<Drop> const& info) {
                           return std::string(info.param.what);
                         });

// Fans poll on their own clocks: each keeps its own period, and dropping one
// does not disturb the other.
TEST_F(FanPolling, FansPollOnSeparateClocks) {
  std::vector<std::pair<double, U32>> tachReads;  // (time, speed base)
  chip->observerIs([&](Access const& a) {
    if (a.kind == Access::read && (a.offset == speedBase(1) || a.offset == speedBase(2))) {
      tachReads.emplace_back(Kiv::now(), a.offset);
    }
  });
  addFan(1, 1);
  start();
  runUntil(1.0);
  addFan(2, 2);
  runUntil(6.0);
  controller->fanConfigDel(FanId(1));
  runUntil(10.0);

  std::vector<std::pair<double, U32>> const expected{
      {2.0, speedBase(1)}, {3.0, speedBase(2)}, {4.0, speedBase(1)}, {5.0, speedBase(2)},
      {6.0, speedBase(1)}, {7.0, speedBase(2)}, {9.0, speedBase(2)}};
  EXPECT_EQ(tachReads, expected);
}

}  // namespace
}  // namespace FanTest
