// The speed controller entities: what handleTach does to the measurement,
// the history and the duty, and what observers are told; targets, limits,
// refused settings, the fail-safe cases and reflection.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fandriver/TachConversion.h"
#include "fandriver/TachSpeedControllerBase.h"
#include "kiv/Exception.h"
#include "kiv/TypeRegistry.h"

namespace {

using FanDriver::HistoryIndex;
using FanDriver::TachSpeedControllerBase;

// Records each notification it overrides as text in arrival order, so a test can check both which
// observers were told and in what sequence. Keyed callbacks append their key or slot, as in
// "history:3".
struct Spy : TachSpeedControllerBase::NotifieeConst {
  std::vector<std::string> calls;
  void onMaxRpm() override { calls.emplace_back("maxRpm"); }
  void onAlternateMaxRpm(U8 key) override { calls.emplace_back("alternateMaxRpm:" + std::to_string(key)); }
  void onTargetFanSpeedRpm() override { calls.emplace_back("targetFanSpeedRpm"); }
  void onPwm() override { calls.emplace_back("pwm"); }
  void onHistory(HistoryIndex i) override { calls.emplace_back("history:" + std::to_string(i.value())); }
  void onLastAddedIndex() override { calls.emplace_back("lastAddedIndex"); }
  void onCompensationLimit() override { calls.emplace_back("compensationLimit"); }
  void onSpeedStableValid() override { calls.emplace_back("speedStableValid"); }
  void onP() override { calls.emplace_back("p"); }
  void onI() override { calls.emplace_back("i"); }
  void onPband() override { calls.emplace_back("pband"); }
  void onEstimatingMaxRpm() override { calls.emplace_back("estimatingMaxRpm"); }
  // Hands over the recorded calls and leaves the list empty, so the next expectation covers just
  // what happened since. A test also calls it with the result dropped, to discard the calls of its
  // own setup.
  std::vector<std::string> take() { return std::exchange(calls, {}); }
};

using Calls = std::vector<std::string>;

class SpeedControllerTest : public ::testing::Test {
 protected:
  // Connects the spy after the controller is built, so nothing from construction is in the list. A
  // test starts with an empty record.
  void SetUp() override {
    spy->notifierIs(c);
    spy->isRegisteredNotifieeIs(true);
    spy->hasNotificationActiveIs(true);
  }
  // Counts are whole numbers, so a speed does not survive the round trip: 4000 rpm gives 170,
  // which reads back as about 4006. Compare measurements with rpmOf(count), not with the rpm asked
  // for.
  static U16 countFor(double rpm) { return FanDriver::tachFromRpm(rpm, 22700, 2); }
  static double rpmOf(U16 count) { return FanDriver::rpmFromTach(count, 22700, 2); }

  // With this clock and two pulses per revolution, rpm is 60 * 22700 / (2 * count), or 681000 /
  // count. The worked numbers in the tests below follow from that and from the 10000 rpm rating.
  Kiv::Ptr<TachSpeedControllerBase> c =
      Kiv::make<TachSpeedControllerBase>("speedCtrlr", Units::Rpm(10000), 22700u, 2);
  Kiv::Ptr<Spy> spy = Kiv::make<Spy>();
};

TEST_F(SpeedControllerTest, StartsAtFullCoolingWithTheDocumentedDefaults) {
  EXPECT_EQ(c->pwm(), 255u);
  EXPECT_EQ(c->targetFanSpeed(), 100);
  EXPECT_EQ(c->targetFanSpeedRpm(), Units::Rpm(10000));
  EXPECT_EQ(c->fanSpeed(), 0);
  // The index starts on the last slot although the history is empty, so that advancing it by one
  // puts the first sample in slot 0.
  EXPECT_EQ(c->lastAddedIndex(), HistoryIndex(9));
  EXPECT_EQ(c->historySize(), 0u);
  EXPECT_DOUBLE_EQ(c->p(), 1.0);
  EXPECT_DOUBLE_EQ(c->i(), 1.0);
  EXPECT_DOUBLE_EQ(c->pband(), 20.0);
  EXPECT_EQ(c->compensationLimit(), 64u);
  EXPECT_EQ(c->minPwm(), 0u);
  EXPECT_EQ(c->maxPwm(), 255u);
  EXPECT_EQ(c->stallPwm(), 38u);
  EXPECT_FALSE(c->speedStableValid());
  EXPECT_FALSE(c->estimatingMaxRpm());
  EXPECT_EQ(c->tachClockHz(), 22700u);
  EXPECT_EQ(c->pulsesPerRevolution(), 2);
}

TEST_F(SpeedControllerTest, ATachCountIsMeasuredRecordedAndRegulatedInThatOrder) {
  c->doSetTargetFanSpeed(50);
  // A new target is announced at once but leaves the duty alone: "pwm" appears after the next
  // handleTach.
  EXPECT_EQ(spy->take(), Calls{"targetFanSpeedRpm"});
  EXPECT_EQ(c->targetFanSpeedRpm(), Units::Rpm(5000));

  U16 const count = countFor(4000);  // 170, about 4006 rpm
  c->handleTach(count);
  // The slot is announced before the index that points to it, and the duty comes last because it
  // is computed from the new measurement.
  EXPECT_EQ(spy->take(), (Calls{"history:0", "lastAddedIndex", "pwm"}));
  EXPECT_DOUBLE_EQ(c->measuredRpm().value(), rpmOf(count));
  EXPECT_EQ(c->history(HistoryIndex(0)), c->measuredRpm());
  EXPECT_EQ(c->lastAddedIndex(), HistoryIndex(0));
  EXPECT_EQ(c->fanSpeed(), 40);
  // Below target: more than the feed-forward of 146.5 counts.
  EXPECT_GT(c->pwm(), 147u);
}

TEST_F(SpeedControllerTest, TheHistoryIsARingOfTheLastTenAcceptedSamples) {
  // Counts 100 to 112 are 6810 down to about 6080 rpm, all plausible for this rating, so none is
  // dropped as a glitch and sample n lands in slot n % 10.
  for (int n = 0; n < 13; ++n) c->handleTach(static_cast<U16>(100 + n));
  EXPECT_EQ(c->lastAddedIndex(), HistoryIndex(2));
  EXPECT_EQ(c->historySize(), 10u);
  for (unsigned slot = 0; slot < 10; ++slot) {
    int const n =
        slot <= 2 ? 10 + static_cast<int>(slot) : static_cast<int>(slot);  // sample n went to slot n % 10
    EXPECT_DOUBLE_EQ(c->history(HistoryIndex(slot)).value(), rpmOf(static_cast<U16>(100 + n))) << slot;
  }
}

TEST_F(SpeedControllerTest, AnImpossibleCountIsAGlitchTheLastMeasurementStands) {
  c->doSetTargetFanSpeed(50);
  c->handleTach(countFor(5000));
  double const before = c->measuredRpm().value();
  spy->take();
  // Zero has no finite speed and 1 would be 681000 rpm. A refused count takes no history slot, so
  // the index stays at 0 and neither history call appears.
  for (U16 glitch : {U16{0}, U16{1}, U16{33}}) {  // 33 counts: 20636 rpm, over twice 10000
    c->handleTach(glitch);
    EXPECT_EQ(spy->take(), Calls{"pwm"}) << glitch;  // the law still runs
    EXPECT_EQ(c->measuredRpm().value(), before) << glitch;
    EXPECT_EQ(c->lastAddedIndex(), HistoryIndex(0)) << glitch;
    EXPECT_EQ(c->fanSpeed(), 50) << glitch;
  }
}

TEST_F(SpeedControllerTest, FullScaleIsAStoppedFanAndAnOverspeedReadsAboveHundred) {
  // Full scale is accepted as a real sample of 0 rpm, unlike a glitch, and therefore enters the
  // history.
  c->handleTach(FanDriver::kTachFullScale);
  EXPECT_EQ(c->measuredRpm(), Units::Rpm(0));
  EXPECT_EQ(c->fanSpeed(), 0);
  EXPECT_EQ(c->historySize(), 1u);

  struct Case {
    U16 count;
    U8 percent;
  } const cases[] = {{68, 100}, {67, 100}, {64, 106}, {60, 114},
                     {52, 131}, {35, 195}, {34, 195}};  // 34 counts: 20029 rpm, a glitch
  // The percentage is rounded, 60 counts being 11350 rpm and reading 114, but a slight excess
  // reads as 100: 67 counts is 10164 rpm, or 101.6 %. The order matters for the last case, since
  // 34 is refused and must show the 195 left by 35.
  for (auto const& k : cases) {
    c->handleTach(k.count);
    EXPECT_EQ(c->fanSpeed(), k.percent) << k.count;
  }
}

TEST_F(SpeedControllerTest, TargetsAreClampedToHundredAndFollowTheRatedMaximum) {
  c->doSetTargetFanSpeed(150);
  EXPECT_EQ(c->targetFanSpeed(), 100);
  c->doSetTargetFanSpeed(75);
  c->doSetTargetFanSpeed(75);
  spy->take();
  // The target is kept as a percentage, so a new rating moves the target in rpm and observers hear
  // of both: 75 % of 8000 is 6000.
  c->maxRpmIs(Units::Rpm(8000));
  EXPECT_EQ(spy->take(), (Calls{"maxRpm", "targetFanSpeedRpm"}));
  EXPECT_EQ(c->targetFanSpeedRpm(), Units::Rpm(6000));
}

TEST_F(SpeedControllerTest, EverySetterNotifiesAndRefusesValuesThatAreNotSettings) {
  c->pIs(0.4);
  // Zero is a valid gain; negative, NaN and infinite values are refused below.
  c->iIs(0.0);
  c->pbandIs(15);
  c->compensationLimitIs(20);
  c->estimatingMaxRpmIs(false);
  c->alternateMaxRpmIs(3, Units::Rpm(9000));
  c->alternateMaxRpmDel(3);
  c->alternateMaxRpmDel(3);  // nothing to remove, nothing to tell
  EXPECT_EQ(spy->take(), (Calls{"p", "i", "pband", "compensationLimit", "estimatingMaxRpm",
                                "alternateMaxRpm:3", "alternateMaxRpm:3"}));
  EXPECT_EQ(c->alternateMaxRpm(3), Units::Rpm());

  EXPECT_THROW(c->pIs(-0.1), Kiv::RangeException);
  EXPECT_THROW(c->iIs(NAN), Kiv::RangeException);
  EXPECT_THROW(c->pbandIs(INFINITY), Kiv::RangeException);
  EXPECT_THROW(c->maxRpmIs(Units::Rpm(-1)), Kiv::RangeException);
  EXPECT_THROW(c->alternateMaxRpmIs(1, Units::Rpm(0)), Kiv::RangeException);
  EXPECT_THROW(c->maxPwmIs(256), Kiv::RangeException);
  EXPECT_THROW(c->stallPwmIs(256), Kiv::RangeException);
  // The two duty limits are checked against each other, so the order of these calls matters: 201
  // is refused because the maximum is already 200, and 49 because the minimum is then 50.
  c->maxPwmIs(200);
  EXPECT_THROW(c->minPwmIs(201), Kiv::RangeException);
  c->minPwmIs(50);
  EXPECT_THROW(c->maxPwmIs(49), Kiv::RangeException);
  // A refused setting throws before any observer is told, and the value set earlier stands, as p
  // still being 0.4 shows.
  EXPECT_TRUE(spy->take().empty());
  EXPECT_DOUBLE_EQ(c->p(), 0.4);
  EXPECT_EQ(c->maxPwm(), 200u);
  EXPECT_EQ(c->minPwm(), 50u);
}

TEST_F(SpeedControllerTest, TheDutyStaysWithinItsLimits) {
  c->maxPwmIs(200);
  c->minPwmIs(60);
  c->handleTach(FanDriver::kTachFullScale);  // stopped, target 100 %
  EXPECT_EQ(c->pwm(), 200u);
  // A target of 0 does not switch the fan off while a minimum is set: the duty falls to 60 and
  // stops there.
  c->doSetTargetFanSpeed(0);
  c->handleTach(countFor(9000));
  EXPECT_EQ(c->pwm(), 60u);
}

TEST_F(SpeedControllerTest, SpeedStableValidTellsThreeSamplesOnTarget) {
  c->doSetTargetFanSpeed(50);
  for (double rpm : {4000.0, 4950.0, 5050.0}) c->handleTach(countFor(rpm));
  EXPECT_FALSE(c->speedStableValid());  // 4000 is still among the last three
  spy->take();
  // The fourth sample pushes 4000 out of the last three, leaving three near 5000. The flag is
  // announced after the duty, and just when it changes.
  c->handleTach(countFor(4980));
  EXPECT_TRUE(c->speedStableValid());
  EXPECT_EQ(spy->take(), (Calls{"history:3", "lastAddedIndex", "pwm", "speedStableValid"}));
  c->handleTach(countFor(5010));
  EXPECT_EQ(spy->take(), (Calls{"history:4", "lastAddedIndex", "pwm"}));  // still stable: nothing new to tell
  // Stability is judged against the current target, so the same steady 5000 rpm no longer counts
  // once the target is 8000.
  c->doSetTargetFanSpeed(80);
  c->handleTach(countFor(5000));
  EXPECT_FALSE(c->speedStableValid());
}

TEST_F(SpeedControllerTest, WithoutARatingOrATachTheFanRunsAtFullDuty) {
  struct Case {
    char const* what;
    double maxRpm;
    unsigned hz;
    unsigned char pulses;
  } const cases[] = {{"no rating", 0.0, 22700, 2},
                     {"a rating that is no speed", NAN, 22700, 2},
                     {"no pulses", 10000, 22700, 0},
                     {"no tach clock", 10000, 0, 2}};
  // Each case lacks something needed to turn a count into a share of the rated speed. The maximum
  // of 250 shows that the fail-safe duty respects the limit instead of jumping to 255, and the 30
  // % target shows that it overrides the request.
  for (auto const& k : cases) {
    auto x = Kiv::make<TachSpeedControllerBase>("x", Units::Rpm(k.maxRpm), k.hz, k.pulses);
    x->maxPwmIs(250);
    x->doSetTargetFanSpeed(30);
    for (U16 count : {U16{227}, U16{100}, FanDriver::kTachFullScale}) {
      x->handleTach(count);
      EXPECT_EQ(x->pwm(), 250u) << k.what;
      EXPECT_EQ(x->fanSpeed(), 0) << k.what;
      EXPECT_FALSE(x->speedStableValid()) << k.what;
    }
  }
}

// A registered subclass, as the agent's controller is.
class Reflected : public TachSpeedControllerBase {
 public:
  explicit Reflected(Kiv::Name name)
      : TachSpeedControllerBase(std::move(name), Units::Rpm(10000), 22700, 2) {}
  Kiv::Type const* fwkType() const override {
    // The static local runs the lambda on the first call and keeps the pointer, so the type is
    // registered and its attributes described once, however many objects ask.
    static Kiv::Type* type = [] {
      Kiv::Type* t = Kiv::typeRegistry().typeIs("FanDriverTest::Reflected");
      SpeedControllerBase::describeAttributes(*t);
      return t;
    }();
    return type;
  }
};

TEST(SpeedControllerReflection, NamesAndReadsEveryAttributeAndSetsTheTunables) {
  auto r = Kiv::make<Reflected>("r");
  Kiv::String8 const names[] = {"maxRpm",         "alternateMaxRpm",   "targetFanSpeedRpm", "pwm", "history",
                                "lastAddedIndex", "compensationLimit", "speedStableValid",  "p",   "i",
                                "pband",          "estimatingMaxRpm"};
  // Ids run from 257 in the order of the names array, so inserting an attribute shifts every later
  // id. An unknown id gives an empty string instead of throwing.
  for (Kiv::AttributeId id = 257; id <= 268; ++id) EXPECT_EQ(r->attributeString(id), names[id - 257]);
  EXPECT_EQ(r->attributeString(1), "name");
  EXPECT_EQ(r->attributeString(300), "");

  r->doSetTargetFanSpeed(40);
  // 227 counts is exactly 3000 rpm, which prints without decimals; 228 gives a fraction and so
  // shows the printed precision. The key of "history" is the slot number, and 10 is past the last
  // one.
  r->handleTach(227);
  r->alternateMaxRpmIs(2, Units::Rpm(12500));
  EXPECT_EQ(Kiv::attributeRead(*r, "targetFanSpeedRpm"), "4000");
  EXPECT_EQ(Kiv::attributeRead(*r, "history", "0"), "3000");
  r->handleTach(228);
  EXPECT_EQ(Kiv::attributeRead(*r, "history", "1"), "2986.84210526");
  EXPECT_EQ(Kiv::attributeRead(*r, "lastAddedIndex"), "1");
  EXPECT_EQ(Kiv::attributeRead(*r, "alternateMaxRpm", "2"), "12500");
  EXPECT_EQ(Kiv::attributeRead(*r, FanDriver::SpeedControllerBase::pwmAttrId), std::to_string(r->pwm()));
  EXPECT_EQ(Kiv::attributeRead(*r, "speedStableValid"), "false");
  EXPECT_THROW(Kiv::attributeRead(*r, "history", "10"), Kiv::RangeException);

  // Text writes obey the same rules as the setters, so a negative p is refused here too. Text that
  // does not fit the type is also a range error, such as a fraction for an integer or trailing
  // characters, while writing the read-only duty is an unsupported operation.
  Kiv::attributeWrite(*r, "p", "0.25");
  Kiv::attributeWrite(*r, "compensationLimit", "32");
  Kiv::attributeWrite(*r, "estimatingMaxRpm", "true");
  Kiv::attributeWrite(*r, "maxRpm", "9000");
  EXPECT_DOUBLE_EQ(r->p(), 0.25);
  EXPECT_EQ(r->compensationLimit(), 32u);
  EXPECT_TRUE(r->estimatingMaxRpm());
  EXPECT_EQ(r->maxRpm(), Units::Rpm(9000));
  EXPECT_THROW(Kiv::attributeWrite(*r, "p", "-1"), Kiv::RangeException);
  EXPECT_THROW(Kiv::attributeWrite(*r, "compensationLimit", "1.5"), Kiv::RangeException);
  EXPECT_THROW(Kiv::attributeWrite(*r, "pwm", "3"), Kiv::OperationNotSupportedException);
  EXPECT_THROW(Kiv::attributeWrite(*r, "i", "0.1x"), Kiv::RangeException);
}

}  // namespace
