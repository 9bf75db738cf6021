// Speed setting: requests to targets, the duty's low byte to the PWM
// register, and the operational mode freezing and resuming the fans.
#include <limits>

#include "fan/test/FanTestSupport.h"

namespace FanTest {
namespace {

using SpeedSetting = Fixture;

struct Request {
  double speed;
  char const* traced;
  U8 target;
  friend std::ostream& operator<<(std::ostream& os, Request const& r) { return os << "request " << r.speed; }
};

class Speed : public Fixture, public testing::WithParamInterface<Request> {};

TEST_P(Speed, RequestIsTruncatedAndLowRequestsRunAtFullSpeed) {
  Request const r = GetParam();
  Fan const f = addFan(1, 1);
  start();
  logsClear();
  f.request->speedIs(r.speed);

  EXPECT_EQ(fan(1)->speedController()->targetFanSpeed(), r.target);
  EXPECT_EQ(messages(), std::vector<std::string>{std::string("handling speed:") + r.traced});
  EXPECT_EQ(sink->records[0].level, 8);
  EXPECT_TRUE(accesses().empty());  // the next poll writes the duty
}

INSTANTIATE_TEST_SUITE_P(Requests, Speed,
                         testing::Values(Request{0.0, "0", 100}, Request{29.9, "29", 100},
                                         Request{30.0, "30", 30}, Request{75.6, "75", 75},
                                         Request{100.0, "100", 100},
                                         // Outside the percentage range: traced as requested; below 30
                                         // runs at full speed, above 100 the controller holds 100.
                                         Request{-5.0, "-5", 100}, Request{-0.5, "0", 100},
                                         Request{250.0, "250", 100}, Request{300.0, "300", 100},
                                         Request{1e300, "1e+300", 100},
                                         Request{std::numeric_limits<double>::quiet_NaN(), "nan", 100}));

// A speed controller whose duty can be set directly: the fan code writes its
// low byte whatever the base computes.
class DutyDouble : public Sb820::SpeedController {
 public:
  DutyDouble() : SpeedController("double", Units::Rpm(10000), 2) {}
  void dutyIs(U32 duty) { pwmIs(duty); }
};

TEST_F(SpeedSetting, WritesTheLowByteOfTheDuty) {
  addFan(1, 4);
  start();
  auto const duty = Kiv::make<DutyDouble>();
  fan(1)->kivSpeedController()->notifierIs(duty);
  ASSERT_EQ(fan(1)->speedController(), duty);
  duty->dutyIs(0x1A5);
  logsClear();
  fan(1)->doAdjustFanSpeed();

  EXPECT_EQ(accesses(), (std::vector<Access>{{Access::write, inputControlBase(4) + 3, 0xA5}}));
  EXPECT_EQ(messages(), (std::vector<std::string>{"do adjust fan speed", "writing pwm of 165"}));
}

// Diagnostics freezes every fan: no request applied, no poll, nothing
// written. Every report of another mode resumes all of them at once.
TEST_F(SpeedSetting, DiagnosticsFreezesAndEveryResumeRestartsThePollCycle) {
  Fan const one = addFan(1, 1, 40.0);
  addFan(2, 2, 60.0);
  start();
  runUntil(1.0);
  opModeIs(Sb820::diagsMode);
  runUntil(1.5);
  logsClear();
  one.request->speedIs(90.0);
  runUntil(9.0);
  EXPECT_TRUE(messages().empty());
  EXPECT_TRUE(accesses().empty());
  EXPECT_EQ(fan(1)->speedController()->targetFanSpeed(), 40);
  EXPECT_FALSE(fan(1)->clock()->isArmed());
  EXPECT_FALSE(fan(2)->clock()->isArmed());

  opModeIs(Sb820::normalMode);
  std::vector<std::string> resumed = messages();
  ASSERT_GE(resumed.size(), 5U);
  EXPECT_EQ(resumed[0], "Resuming Normal Mode - FanCtrl resuming handleTime and handleSpeed");
  EXPECT_EQ(sink->records[0].level, 8);
  EXPECT_EQ(sink->records[0].function, "handleOpMode");
  EXPECT_EQ(resumed[1], "handling speed:90");
  EXPECT_EQ(resumed[2], "handling time");
  int resumes = 0;
  int polls = 0;
  for (auto const& m : resumed) {
    resumes += m.rfind("Resuming Normal Mode", 0) == 0 ? 1 : 0;
    polls += m == "doing poll" ? 1 : 0;
  }
  EXPECT_EQ(resumes, 1);
  EXPECT_EQ(polls, 2);
  EXPECT_TRUE(traced("handling speed:60"));
  EXPECT_EQ(fan(1)->speedController()->targetFanSpeed(), 90);
  EXPECT_EQ(fan(1)->clock()->timeMin(), 11.0);
  EXPECT_EQ(fan(2)->clock()->timeMin(), 11.0);
  EXPECT_EQ(accesses().size(), 6U);

  // Normal mode reported again while normal: the same resume, from now.
  runUntil(10.0);
  logsClear();
  opModeIs(Sb820::normalMode);
  EXPECT_TRUE(traced("Resuming Normal Mode - FanCtrl resuming handleTime and handleSpeed"));
  EXPECT_EQ(accesses().size(), 6U);
  EXPECT_EQ(fan(1)->clock()->timeMin(), 12.0);
  EXPECT_EQ(fan(2)->clock()->timeMin(), 12.0);
}

TEST_F(SpeedSetting, ResumeWithoutFansOnlyTraces) {
  start();
  logsClear();
  opModeIs(Sb820::normalMode);
  EXPECT_EQ(messages(),
            std::vector<std::string>{"Resuming Normal Mode - FanCtrl resuming handleTime and handleSpeed"});
  EXPECT_TRUE(accesses().empty());
}

}  // namespace
}  // namespace FanTest
