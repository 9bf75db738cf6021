// Sensors coming and going: added later, removed, re-bound to a new record,
// switched off and on, moved to another activity, another configuration,
// and the controller released while a sensor reactor is still held.
#include "kiv/ActivityConfig.h"
#include "temperature/test/TempTestSupport.h"

namespace TempTest {
namespace {

using TempLifecycle = Fixture;

TEST_F(TempLifecycle, SensorAddedLaterIsSetUpWithoutRepeatingTheThermalSetUp) {
  Kiv::Ptr<TempCtrl> const ctrl = start();
  // Each accesses() call returns the register traffic since the previous call, so this one also
  // clears the start-up traffic from what the later check sees.
  EXPECT_EQ(accesses(), kThermalSetUp);
  runUntil(0.5);
  Sensor const s = addSensor(2);
  // One read of 1258, then the two data bytes of input 2. The byte pairs lie four registers apart:
  // 1173 + 4 * 2 = 1181.
  EXPECT_EQ(accesses(), (Strings{"r1258", "r1181", "r1182"}));
  EXPECT_EQ(s.log->whats(),
            (Strings{"temperature=23.792", "hwStatus=1", "maxTemperature=23.792", "maxTemperatureTime=0.5"}));
  // The rhythm counts from the moment the sensor was added, 0.5 + 1.0, not from the controller's
  // start.
  EXPECT_EQ(ctrl->temp(Sb820TempInput(2))->clock()->timeMin(), 1.5);
}

TEST_F(TempLifecycle, RemovedSensorStopsAndKeepsItsLastStatus) {
  Sensor const s = addSensor(0);
  addSensor(1);
  Kiv::Ptr<TempCtrl> const ctrl = start();
  runUntil(1.0);
  // Keeps the reactor alive after the controller has dropped it, so that its state can still be
  // checked.
  auto const removed = ctrl->temp(Sb820TempInput(0));
  double const last = s.status->temperature().value();
  accesses();
  s.log->calls.clear();

  // The controller reacts inside this call: the checks below hold without running the loop.
  EXPECT_EQ(config->tempSensorDel(Sb820TempInput(0)), s.record);
  EXPECT_FALSE(ctrl->temp(Sb820TempInput(0)));
  EXPECT_TRUE(removed->kivZombieReactors());
  EXPECT_FALSE(removed->hasNotificationActive());
  EXPECT_EQ(removed->tempCtrl(), nullptr);
  EXPECT_TRUE(accesses().empty());
  runUntil(5.0);
  // Passes at 2, 3, 4 and 5 seconds, two bytes each, all from input 1; registers 1173 and 1174 of
  // input 0 no longer appear.
  EXPECT_EQ(accesses(), (Strings{"r1177", "r1178", "r1177", "r1178", "r1177", "r1178", "r1177", "r1178"}));
  EXPECT_TRUE(s.log->calls.empty());
  EXPECT_EQ(s.status->hwStatus(), TempSensorStatus::hwStatusPlausible);
  EXPECT_EQ(s.status->temperature().value(), last);

  // Deleting an input that is already gone yields null and changes nothing.
  EXPECT_EQ(ctrl->tempDel(Sb820TempInput(0)), nullptr);
  ctrl->tempDelAll();
  EXPECT_TRUE(ctrl->temp().empty());
  // Input 1 still has its record in the configuration, but without a reactor nothing reads it.
  runUntil(10.0);
  EXPECT_TRUE(accesses().empty());
}

TEST_F(TempLifecycle, NewRecordForTheSameInputRebindsAndKeepsTheAverage) {
  Sensor const first = addSensor(0);
  Kiv::Ptr<TempCtrl> const ctrl = start();
  runUntil(1.0);
  auto const r = ctrl->temp(Sb820TempInput(0));
  double const avg = r->avgTemp().value();
  accesses();
  traces();

  // Same input but an offset ten degrees higher, so a pass that uses the new record can be told
  // from one that uses the old.
  Sensor const second = newSensor(0, 10.0);
  config->tempSensorIs(second.record);
  EXPECT_EQ(ctrl->temp(Sb820TempInput(0)), r);
  EXPECT_EQ(r->notifier(), second.record);
  EXPECT_TRUE(accesses().empty());  // no calibration read, no set-up
  EXPECT_TRUE(traces().empty());
  EXPECT_EQ(ctrl->tempIs(second.record), r);  // the same record: nothing changes

  runUntil(2.0);
  // The set-up's reading plus the passes at 1 and 2 seconds; re-binding neither resets the count
  // nor adds a reading.
  EXPECT_EQ(r->tempReads(), 3U);
  // The old average is carried on: a reading ten degrees higher lifts it by about one degree, from
  // 23.792 to 24.792. A restarted average would jump to 33.792.
  EXPECT_NEAR(r->avgTemp().value(), Sb820::smoothedTemperature(avg, kBase + 10.0), 1e-9);
  EXPECT_EQ(r->tempEnvStatus(), first.status);  // the status reference stays
}

TEST_F(TempLifecycle, SwitchedOffReadsNothingAndResumesWhenSwitchedOn) {
  addSensor(0);
  Kiv::Ptr<TempCtrl> const ctrl = start();
  auto const r = ctrl->temp(Sb820TempInput(0));
  accesses();
  ctrl->hasNotificationActiveIs(false);
  // One switch on the controller has to reach four reactors: the configuration's, the sensor's,
  // the one on the sensor's record and the clock.
  EXPECT_FALSE(ctrl->sb820ConfigReactor()->hasNotificationActive());
  EXPECT_FALSE(r->hasNotificationActive());
  EXPECT_FALSE(r->tempEnvConfig()->hasNotificationActive());
  EXPECT_FALSE(r->clock()->hasNotificationActive());
  runUntil(5.5);
  addSensor(3);  // the configuration reactor is off too
  EXPECT_TRUE(accesses().empty());
  EXPECT_FALSE(ctrl->temp(Sb820TempInput(3)));

  ctrl->hasNotificationActiveIs(true);
  EXPECT_TRUE(r->clock()->hasNotificationActive());
  runUntil(6.5);
  // Just one pass: the five expiries missed while off are not made up. Input 3, added in the
  // meantime, is not read either; its bytes would show as r1185 and r1186.
  EXPECT_EQ(accesses(), (Strings{"r1173", "r1174"}));
}

TEST_F(TempLifecycle, ActivityReachesEveryReactorAndReadingsStillRun) {
  auto const activity = Kiv::make<Kiv::ActivityConfig>("temperature");
  addSensor(0);
  Kiv::Ptr<TempCtrl> const ctrl = TempCtrl::TempCtrlIs(activity, config);
  auto const r = ctrl->temp(Sb820TempInput(0));
  // The four pointers have different types, so each is cast to the common base to share one loop.
  for (Kiv::NotifieeBase const* n : {static_cast<Kiv::NotifieeBase const*>(ctrl->sb820ConfigReactor().ptr()),
                                     static_cast<Kiv::NotifieeBase const*>(r.ptr()),
                                     static_cast<Kiv::NotifieeBase const*>(r->clock().ptr()),
                                     static_cast<Kiv::NotifieeBase const*>(r->tempEnvConfig().ptr())}) {
    EXPECT_EQ(n->kivFwkActivity(), activity);
  }
  accesses();
  runUntil(1.0);  // the expiry waits for the reactor's activity, then runs
  EXPECT_EQ(accesses(), (Strings{"r1173", "r1174"}));
  addSensor(1);
  // With an activity the loop is run before looking for the new reactor; in the tests without one
  // it is there as soon as the record is added.
  runUntil(1.5);
  EXPECT_TRUE(ctrl->temp(Sb820TempInput(1)));

  // Clearing the activity must also reach existing reactors, including that of the sensor added
  // after the start.
  ctrl->kivFwkActivityIs(nullptr);
  EXPECT_EQ(r->clock()->kivFwkActivity(), nullptr);
  EXPECT_EQ(ctrl->temp(Sb820TempInput(1))->kivFwkActivity(), nullptr);
}

TEST_F(TempLifecycle, AnotherConfigurationBringsItsOwnSensors) {
  addSensor(0);
  Kiv::Ptr<TempCtrl> const ctrl = start();
  auto const other = Kiv::make<Sb820Config>("other");
  // Both configurations share one ham, so reads made through the second appear in the same access
  // list.
  other->hamIs(config->ham());
  Sensor const s1 = newSensor(1);
  rawIs(1, kHi, kLo);
  other->tempSensorIs(s1.record);
  accesses();

  ctrl->sb820ConfigIs(other);
  EXPECT_EQ(ctrl->sb820Config(), other);
  // The swap is complete on return: input 0 has no record in the new configuration and is dropped,
  // input 1 is set up and read.
  EXPECT_FALSE(ctrl->temp(Sb820TempInput(0)));
  EXPECT_TRUE(ctrl->temp(Sb820TempInput(1)));
  EXPECT_EQ(accesses(), (Strings{"r1258", "r1177", "r1178"}));  // no thermal set-up again
  EXPECT_EQ(s1.status->hwStatus(), TempSensorStatus::hwStatusPlausible);

  // Without a configuration the sensors stay but reach no chip.
  EXPECT_TRUE(ctrl->sb820ConfigDel());
  EXPECT_EQ(ctrl->sb820Config(), nullptr);
  traces();
  runUntil(1.0);
  EXPECT_TRUE(accesses().empty());
  // The clock of input 1 keeps expiring; the pass finds no configuration and leaves a trace
  // instead of reading.
  EXPECT_EQ(traces().back(), "no chip configuration: input 1 not read");

  // A new configuration reactor follows the configuration at once.
  ctrl->sb820ConfigIs(config);
  EXPECT_TRUE(ctrl->sb820ConfigReactor()->hasNotificationActive());
  // Input 1 outlived the time without a configuration, but goes now because this configuration has
  // no record for it.
  EXPECT_FALSE(ctrl->temp(Sb820TempInput(1)));
  EXPECT_TRUE(ctrl->temp(Sb820TempInput(0)));
  addSensor(2);
  EXPECT_TRUE(ctrl->temp(Sb820TempInput(2)));
}

TEST_F(TempLifecycle, ReleasedControllerWritesNothingAndStopsItsClocks) {
  Sensor const s = addSensor(0);
  Kiv::Ptr<TempCtrl> ctrl = start();
  Kiv::Ptr<TempCtrl::KivTemp> const held = ctrl->temp(Sb820TempInput(0));  // outlives the controller
  accesses();
  ctrl = nullptr;
  // The back pointer is cleared on release, so a reactor that is still held cannot reach a
  // destroyed controller.
  EXPECT_EQ(held->tempCtrl(), nullptr);
  EXPECT_TRUE(held->kivZombieReactors());
  runUntil(5.0);
  EXPECT_TRUE(accesses().empty());
  // The log was not cleared in this test: the reading taken while the controller starts is not
  // published, so any entry would come from a pass after the release.
  EXPECT_TRUE(s.log->calls.empty());
  config->tempSensorDel(Sb820TempInput(0));  // nobody reacts any more
  // No reactor of the controller stays registered with the configuration.
  EXPECT_EQ(config->notifieeCount(), 0U);
}

}  // namespace
}  // namespace TempTest
