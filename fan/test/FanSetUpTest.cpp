// The fan controller and each fan's set-up: the register programming, the
// fan map following the configuration, refused fans, missing records, the
// controller's own set-up and its reflection.
#include <cmath>

#include "fan/test/FanTestSupport.h"
#include "fandriver/TachConversion.h"
#include "kiv/TypeRegistry.h"

namespace FanTest {
namespace {

using FanSetUp = Fixture;

TEST_F(FanSetUp, ProgramsEachConfiguredFanOnceAndArmsItsFirstPoll) {
  addFan(1, 1);
  addFan(3, 2);
  start();

  // Both fans are set up inside the constructor, before handleInitialized
  // makes the register map instance: the look-ups need none.
  EXPECT_EQ(accesses(), joined({setUpAccesses(1, 1), setUpAccesses(3, 2)}));
  EXPECT_TRUE(fanCtrl->initialized());
  EXPECT_TRUE(fanCtrl->constants());
  EXPECT_EQ(fanCtrl->hwConfig().size(), 2U);
  for (U8 id : {1, 3}) {
    ASSERT_TRUE(fan(id)) << unsigned{id};
    EXPECT_TRUE(fan(id)->initialized());
    EXPECT_EQ(fan(id)->clock()->timeMin(), 2.0);
    EXPECT_TRUE(fan(id)->clock()->isArmed());
    EXPECT_EQ(fan(id)->speedController()->name(), Kiv::Name("speedCtrlr"));
    EXPECT_EQ(fan(id)->speedController()->tachClockHz(), 22700U);
    EXPECT_EQ(fan(id)->speedController()->targetFanSpeed(), 50);
  }
  std::vector<std::string> const expected{"Initializing Fan: 1", "maxRpm: 10000",       "done initializing",
                                          "handling speed:50",   "Initializing Fan: 3", "maxRpm: 10000",
                                          "done initializing",   "handling speed:50"};
  EXPECT_EQ(messages(), expected);
  ASSERT_EQ(sink->records.size(), expected.size());
  EXPECT_EQ(sink->records[1].level, 9);  // the maximum speed
  EXPECT_EQ(sink->records[0].level, 8);
  EXPECT_EQ(sink->records[0].function, "handleInitialized");
  EXPECT_EQ(sink->records[3].function, "handleSpeed");

  // The first poll comes 2 s after the set-up and no earlier.
  logsClear();
  runUntil(1.999);
  EXPECT_TRUE(accesses().empty());
  runUntil(2.0);
  EXPECT_EQ(accesses().size(), 6U);
}

// A set-up access that throws is reported and ends the set-up writes, but
// the fan is still set up, armed and polled: it stays watched.
TEST_F(FanSetUp, ThrowingSetUpWriteStillLeavesTheFanWatched) {
  addFan(1, 1);
  addFan(2, 2);
  chip->faultIs(Access::write, inputControlBase(1) + 1, Fru::RegisterFile::Fault::throws);
  start();
  EXPECT_EQ(fanCtrl->hwConfig().size(), 2U);
  ASSERT_TRUE(fan(1));
  EXPECT_EQ(Kiv::activityManager()->callbackErrors(), 1U);
  EXPECT_TRUE(traced("setting up Fan: 1 failed: register write at 0x401 failed: injected fault"));
  std::vector<Access> const made = accesses();
  ASSERT_EQ(made.size(), 3U + 6U);  // fan 1 up to the refused write, then all of fan 2
  EXPECT_TRUE(made[2].failed);
  EXPECT_EQ(fan(1)->clock()->timeMin(), 2.0);
  chip->faultIs(Access::write, inputControlBase(1) + 1, Fru::RegisterFile::Fault::none);
  logsClear();
  runUntil(2.0);
  EXPECT_EQ(accesses().size(), 6U);  // both fans polled
}

TEST_F(FanSetUp, RemovalAndReplacementWriteNothing) {
  Fan const one = addFan(1, 1);
  addFan(3, 3);
  start();
  auto const fanOne = fan(1);
  // Fan 1 read steady at the 50 % asked: its law comes to hold there.
  tachIs(1, FanDriver::tachFromRpm(5000, 22700, 2));
  runUntil(24.0);
  ASSERT_TRUE(fan(1)->speedController()->law().holding());
  logsClear();

  // Removal: the fan leaves the map and its poll stops; nothing is written.
  controller->fanConfigDel(FanId(3));
  EXPECT_FALSE(fan(3));
  EXPECT_TRUE(accesses().empty());

  // Replacement of fan 1's record: the set-up stays and is only re-bound;
  // the speed controller, kept with its maxRpm, learns its fan again from
  // the rating (another may sit in the slot now).
  Fan const replacement = newFan(1, 1, 80.0, 4000, 4);
  controller->fanConfigIs(replacement.config);
  EXPECT_EQ(fan(1), fanOne);
  EXPECT_EQ(fan(1)->notifier(), replacement.config);
  EXPECT_EQ(fan(1)->speedController()->maxRpm(), Units::Rpm(10000));
  EXPECT_FALSE(fan(1)->speedController()->law().holding());
  EXPECT_EQ(fan(1)->fanEnvStatus(), one.status);
  EXPECT_TRUE(accesses().empty());
  EXPECT_TRUE(messages().empty());

  // The same record again changes nothing either.
  controller->fanConfigIs(replacement.config);
  EXPECT_EQ(fan(1), fanOne);
  EXPECT_TRUE(accesses().empty());

  runUntil(26.0);  // the next poll: only fan 1, the one left
  for (auto const& a : accesses()) {
    EXPECT_TRUE(a.offset == speedBase(1) || a.offset == speedBase(1) + 1 ||
                a.offset == inputControlBase(1) + 3)
        << a;
  }
  EXPECT_EQ(accesses().size(), 3U);
}

TEST_F(FanSetUp, FanAddedInDiagnosticsIsProgrammedButFrozen) {
  opModeIs(Sb820::diagsMode);
  start();
  logsClear();
  addFan(2, 2, 70.0);

  EXPECT_EQ(accesses(), setUpAccesses(2, 2));
  EXPECT_FALSE(traced("handling speed:70"));
  EXPECT_EQ(fan(2)->speedController()->targetFanSpeed(), 100);  // the base's own until a request is applied
  EXPECT_TRUE(fan(2)->clock()->isArmed());

  logsClear();
  runUntil(10.0);
  EXPECT_TRUE(accesses().empty());
  EXPECT_TRUE(messages().empty());
  EXPECT_FALSE(fan(2)->clock()->isArmed());

  opModeIs(Sb820::normalMode);
  EXPECT_EQ(fan(2)->speedController()->targetFanSpeed(), 70);
  EXPECT_TRUE(traced("handling speed:70"));
  EXPECT_EQ(accesses().size(), 3U);  // polled at once
  EXPECT_EQ(fan(2)->clock()->timeMin(), 12.0);
}

// Fans the chip has no registers for are refused; the others are unaffected.
struct BadFan {
  U8 id;
  U8 group;
  friend std::ostream& operator<<(std::ostream& os, BadFan const& b) {
    return os << "fan " << unsigned{b.id} << " group " << unsigned{b.group};
  }
};
class Refusal : public Fixture, public testing::WithParamInterface<BadFan> {};

TEST_P(Refusal, RefusesAFanWithoutRegistersAndKeepsTheOthers) {
  BadFan const bad = GetParam();
  addFan(1, 1);
  addFan(bad.id, bad.group);
  start();

  EXPECT_FALSE(fan(bad.id));
  EXPECT_EQ(fanCtrl->hwConfig().size(), 1U);
  EXPECT_EQ(accesses(), setUpAccesses(1, 1));
  std::string const refusal =
      "refusing Fan: " + std::to_string(bad.id) + " with configGroupId " + std::to_string(bad.group) + ": ";
  int refusals = 0;
  for (auto const& m : messages()) refusals += m.rfind(refusal, 0) == 0 ? 1 : 0;
  EXPECT_EQ(refusals, 1);

  // A later record for that id is tried afresh, and refused again.
  logsClear();
  controller->fanConfigIs(newFan(bad.id, bad.group).config);
  EXPECT_FALSE(fan(bad.id));
  EXPECT_TRUE(accesses().empty());

  runUntil(2.0);
  EXPECT_EQ(accesses(), pollAccesses(1, 1, 0, 0, U8(fan(1)->speedController()->pwm())));
}

INSTANTIATE_TEST_SUITE_P(Ids, Refusal,
                         testing::Values(BadFan{6, 1}, BadFan{0, 2}, BadFan{2, 0}, BadFan{4, 6},
                                         BadFan{255, 255}));

// Without a hardware access object (or with none behind it) the accesses are
// skipped; the fan keeps polling and is served once the hardware is there.
class MissingHam : public Fixture, public testing::WithParamInterface<bool> {};

TEST_P(MissingHam, SkipsTheAccessesUntilTheHamIsBack) {
  controller->hamIs(GetParam() ? Kiv::make<Fru::Ham>("empty") : nullptr);
  addFan(1, 1);
  start();
  EXPECT_TRUE(fan(1)->initialized());
  EXPECT_TRUE(traced("no ham: registers of Fan: 1 not programmed"));
  runUntil(2.0);
  EXPECT_TRUE(traced("no ham: tach of Fan: 1 not read"));
  EXPECT_TRUE(accesses().empty());

  controller->hamIs(Kiv::make<Fru::Ham>("ham", chip));
  runUntil(4.0);
  EXPECT_EQ(accesses(), pollAccesses(1, 1, 0, 0, U8(fan(1)->speedController()->pwm())));
}

INSTANTIATE_TEST_SUITE_P(Kinds, MissingHam, testing::Bool());

TEST_F(FanSetUp, MissingEnvironmentRecords) {
  Fan const noStatus = newFan(1, 1, 75.0);
  noStatus.config->envStatusIs(nullptr);
  Fan const noRequest = newFan(2, 2);
  noRequest.config->envConfigIs(nullptr);
  controller->fanConfigIs(noStatus.config);
  controller->fanConfigIs(noRequest.config);
  start();

  // Without a request the fan runs at full speed.
  EXPECT_EQ(fan(2)->speedController()->targetFanSpeed(), 100);
  EXPECT_TRUE(traced("no speed request for Fan: 2, running at full speed"));
  EXPECT_EQ(fan(1)->speedController()->targetFanSpeed(), 75);

  // Without a status record the fan is still controlled, and nothing is published.
  tachIs(1, 200);
  logsClear();
  runUntil(2.0);
  EXPECT_EQ(joined({pollAccesses(1, 1, 0, 200, U8(fan(1)->speedController()->pwm())),
                    pollAccesses(2, 2, 0, 0, U8(fan(2)->speedController()->pwm()))}),
            accesses());
  EXPECT_EQ(noStatus.status->hwStatus(), Environment::Cooling::FanStatus::hwStatusUnknown);
  EXPECT_EQ(noRequest.status->hwStatus(), Environment::Cooling::FanStatus::hwStatusWorking);
  EXPECT_EQ(fan(1)->clock()->timeMin(), 4.0);
}

TEST_F(FanSetUp, ControllerRulesAndErrors) {
  start();
  // A null record is refused with the framework's text; the map is unchanged.
  try {
    fanCtrl->hwConfigIs(nullptr);
    ADD_FAILURE() << "no exception";
  } catch (Kiv::RangeException const& e) {
    EXPECT_STREQ(e.what(), "null _hwConfig parameter to mutator for Sb820::FanCtrl::hwConfig not allowed\"");
  }
  EXPECT_TRUE(fanCtrl->hwConfig().empty());

  // The set-up runs once.
  try {
    fanCtrl->handleInitialized();
    ADD_FAILURE() << "no assertion";
  } catch (Kiv::AssertionFailure const& e) {
    EXPECT_EQ(e.text(), "!initialized()");
    EXPECT_EQ(e.module(), "Sb820Agent");
  }

  // hwConfigDel returns the record, or null; hwConfigDelAll drops every fan.
  Fan const one = addFan(1, 1);
  addFan(2, 2);
  EXPECT_EQ(fanCtrl->hwConfigDel(FanId(1)), one.config);
  EXPECT_FALSE(fanCtrl->hwConfigDel(FanId(1)));
  fanCtrl->hwConfigDelAll();
  EXPECT_TRUE(fanCtrl->hwConfig().empty());

  // Re-binding to another sub-entity brings the fans in line with it.
  auto other = Kiv::make<Hardware::Sb820::FanController>("other");
  other->hamIs(controller->ham());
  other->fanConfigIs(newFan(4, 4).config);
  logsClear();
  fanCtrl->notifierIs(other);
  EXPECT_EQ(fanCtrl->name(), Kiv::Name("other"));
  EXPECT_TRUE(fan(4));
  EXPECT_EQ(accesses(), setUpAccesses(4, 4));
  fanCtrl->notifierIs(nullptr);
  EXPECT_TRUE(fanCtrl->hwConfig().empty());
  EXPECT_EQ(fanCtrl->name(), Kiv::Name());

  // Without a chip configuration the controller counts as in normal mode.
  fanCtrl->sb820ConfigDel();
  EXPECT_FALSE(fanCtrl->sb820Config());
  EXPECT_FALSE(fanCtrl->diagsModeActive());
}

TEST_F(FanSetUp, Reflection) {
  Sb820::FanCtrl::kivInit();
  addFan(2, 2);
  start();
  Sb820::FanCtrl& c = *fanCtrl;
  EXPECT_EQ(c.fwkType()->name(), "Sb820::FanCtrl");
  EXPECT_EQ(Kiv::attributeRead(c, "pollInterval"), "2");
  EXPECT_EQ(Kiv::attributeRead(c, 265), "2");
  EXPECT_THROW(Kiv::attributeWrite(c, "pollInterval", "3"), Kiv::OperationNotSupportedException);
  EXPECT_EQ(Kiv::attributeRead(c, "name"), "fanController");
  EXPECT_EQ(Kiv::attributeRead(c, "sb820Config"), "config");
  EXPECT_EQ(Kiv::attributeRead(c, "initialized"), "true");
  EXPECT_EQ(Kiv::attributeRead(c, "hwConfig", "2"), "fan2");
  EXPECT_EQ(Kiv::attributeRead(c, "hwConfig", "3"), "null");
  struct Expected {
    char const* name;
    Kiv::AttributeId id;
  };
  for (Expected const e :
       {Expected{"fanControllerInput", 262}, Expected{"name", 263}, Expected{"controllerConfig", 264},
        Expected{"pollInterval", 265}, Expected{"constants", 266}, Expected{"sb820Config", 267},
        Expected{"handleOpMode", 268}, Expected{"hwConfig", 269}, Expected{"initialized", 270},
        Expected{"handleInitialized", 271}}) {
    auto const* info = c.fwkType()->attribute(e.id);
    ASSERT_TRUE(info) << e.name;
    EXPECT_EQ(info->name, e.name);
  }
  EXPECT_TRUE(c.fwkType()->attribute("hwConfig")->collection);
  EXPECT_TRUE(c.fwkType()->attribute("handleOpMode")->operation);
  EXPECT_EQ(c.fwkType()->attribute("hasNotificationActiveIs")->argument, "bool");
}

}  // namespace
}  // namespace FanTest
