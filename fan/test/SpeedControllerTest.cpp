// Sb820::SpeedController: the chip's tach clock, the factory and the type.
#include <gtest/gtest.h>

#include <type_traits>

#include "fan/SpeedController.h"
#include "kiv/TypeRegistry.h"

namespace {

using Sb820::SpeedController;

// Both checks run at compile time, so breaking either inheritance link stops the build instead of
// failing a test.
static_assert(
    std::is_base_of_v<FanDriver::TachSpeedControllerBase::NotifieeConst, SpeedController::NotifieeConst>);
static_assert(std::is_base_of_v<SpeedController::NotifieeConst, SpeedController::Notifiee>);

TEST(SpeedController, FactoryPassesTheChipsTachClock) {
  auto const c = Sb820::speedControllerFactory("speedCtrlr", Units::Rpm(8000), 4);
  EXPECT_EQ(c->name(), Kiv::Name("speedCtrlr"));
  EXPECT_EQ(c->maxRpm(), Units::Rpm(8000));
  EXPECT_EQ(c->tachClockHz(), 22700U);
  EXPECT_EQ(c->pulsesPerRevolution(), 4);
  EXPECT_EQ(c->attributeString(FanDriver::SpeedControllerBase::pwmAttrId), "pwm");
  // 60 * 22700 / (4 pulses * 85 counts) = 4005.9 rpm: 50 % of 8000.
  c->handleTach(85);
  // The exact ratio is 50.07 %, expected as a whole 50. The pulse count matters here: with 2
  // pulses the same 85 counts would mean about 8012 rpm, or 100 %.
  EXPECT_EQ(c->fanSpeed(), 50);
}

TEST(SpeedController, TypeIsCreatedByNameAndDescribed) {
  // Run before the type is used by name, so this test does not rely on another one having called
  // it.
  SpeedController::kivInit();
  EXPECT_EQ(SpeedController::_fwkType()->constructorArguments(),
            (std::vector<Kiv::String8>{"name", "maxRpm", "tachPulsesPerRevolution"}));
  auto const made = Kiv::newInstance("Sb820::SpeedController", {"generic", "8000", "4"});
  // The cast gives null for an object of another type, and the assertion after it then stops the
  // test before c is dereferenced.
  auto const c = Kiv::dynamicCast<SpeedController>(made);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name(), Kiv::Name("generic"));
  EXPECT_EQ(c->maxRpm(), Units::Rpm(8000));
  EXPECT_EQ(c->pulsesPerRevolution(), 4);
  EXPECT_EQ(c->fwkType(), SpeedController::_fwkType());
  EXPECT_EQ(c->fwkType()->name(), "Sb820::SpeedController");
  EXPECT_EQ(c->tachClockHz(), 22700U);
  // No tach count or speed request has been handled yet, so this is the starting duty: the full
  // 8-bit value.
  EXPECT_EQ(Kiv::attributeRead(*c, "pwm"), "255");
  EXPECT_EQ(Kiv::attributeRead(*c, "tachPulsesPerRevolution"), "4");
  Kiv::attributeWrite(*c, "maxRpm", "9000");
  EXPECT_EQ(c->maxRpm(), Units::Rpm(9000));

  // Each row breaks one rule: the argument count, a number that does not parse, and 256, one above
  // the largest pulse count.
  struct {
    std::vector<Kiv::String8> args;
    char const* refusal;
  } const refused[] = {
      {{"short"},
       "Sb820::SpeedController takes 3 arguments (name, maxRpm, tachPulsesPerRevolution), 1 given"},
      {{"x", "fast", "2"}, "expected a maximum speed in rpm, got 'fast'"},
      {{"x", "8000", "256"}, "expected tach pulses per revolution from 0 to 255, got '256'"},
  };
  for (auto const& r : refused) {
    SCOPED_TRACE(r.refusal);
    try {
      Kiv::newInstance("Sb820::SpeedController", r.args);
      ADD_FAILURE() << "made";
    } catch (Kiv::RangeException const& e) {
      EXPECT_STREQ(e.what(), r.refusal);
    }
  }
}

}  // namespace
