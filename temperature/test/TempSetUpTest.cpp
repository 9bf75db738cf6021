// The controller's and the sensors' set-up: construction order, the thermal
// set-up writes, the calibration and its retries, set-up accesses that fail
// or throw, the cases without hardware, misuse and reflection.
#include <functional>

#include "kiv/Exception.h"
#include "kiv/TypeRegistry.h"
#include "temperature/test/TempTestSupport.h"

namespace TempTest {
namespace {

using TempSetUp = Fixture;

TEST_F(TempSetUp, ConstructionSetsSensorsUpBeforeTheThermalSetUp) {
  struct Case {
    char const* name;
    std::vector<U8> inputs;
    Strings accesses;
    Strings traces;
  } const cases[] = {
      {"no sensors", {}, kThermalSetUp, {"Parent TempCtrl init'd"}},
      {"inputs 0 and 1",
       {0, 1},
       {"r1258", "r1173", "r1174", "r1258", "r1177", "r1178", "w1169=85", "w1170=1", "w1254=2", "w1256=3"},
       {"local TempCtrl init'd 0", "set sensor status from HW 0", "sensor offset = 0", "baseTemp = 23.792",
        "Initialize avgTemp", "local TempCtrl init'd 1", "set sensor status from HW 1", "sensor offset = 0",
        "baseTemp = 23.792", "Initialize avgTemp", "Parent TempCtrl init'd"}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture's configuration serves both cases, so it is emptied first; otherwise sensors of
    // an earlier case would be set up again.
    config->tempSensorAllIs({});
    std::vector<Sensor> sensors;
    for (U8 input : c.inputs) sensors.push_back(addSensor(input));
    // Accesses and traces logged up to here are dropped, so that the comparisons below see just
    // what start() causes.
    chip->accessesClear();
    traces();

    Kiv::Ptr<TempCtrl> const ctrl = start();
    EXPECT_EQ(accesses(), c.accesses);
    // This has to come before traces(), which clears the sink's records; after it, front() would
    // be called on an empty vector.
    EXPECT_EQ(traceFunctions().front(), "handleInitialized");
    EXPECT_EQ(traces(), c.traces);
    EXPECT_TRUE(ctrl->initialized());
    EXPECT_TRUE(ctrl->hasNotificationActive());
    ASSERT_EQ(ctrl->temp().size(), c.inputs.size());
    for (auto const& s : sensors) {
      auto const reactor = ctrl->temp(s.record->tempInput());
      ASSERT_TRUE(reactor);
      // The first reading counted and started the average, but published
      // nothing: the controller was not initialized yet.
      EXPECT_TRUE(reactor->initialized());
      EXPECT_EQ(reactor->tempReads(), 1U);
      // Exact equality holds because a first reading is taken over as the average unchanged.
      // Smoothing it into the initial -inf would leave -inf.
      EXPECT_EQ(reactor->avgTemp().value(), kBase);
      EXPECT_EQ(reactor->clock()->timeMin(), Kiv::now() + 1.0);
      EXPECT_TRUE(s.log->calls.empty());
      EXPECT_TRUE(reactor->tempEnvConfig());
      EXPECT_EQ(reactor->tempEnvStatus(), s.status);
    }
  }
}

TEST_F(TempSetUp, FieldsStartAtTheirInitialValues) {
  // newSensor() leaves the chip alone, whereas addSensor() would store the bytes of 0x9000 and
  // give the set-up a real first reading.
  Sensor const s = newSensor(4);
  config->tempSensorIs(s.record);  // both registers 0: no data yet
  Kiv::Ptr<TempCtrl> const ctrl = start();
  auto const r = ctrl->temp(Sb820TempInput(4));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->fwkKey(), Sb820TempInput(4));
  EXPECT_EQ(r->tempCtrl(), ctrl.ptr());
  EXPECT_EQ(r->avgTemp().value(), -kInf);
  // Two zero bytes count neither as a reading nor as an invalid one, so all the counters stay at 0
  // and the average keeps its -inf.
  EXPECT_EQ(r->tempReads(), 0U);
  EXPECT_EQ(r->invalidTempReads(), 0U);
  EXPECT_EQ(r->consecInvalidTempReads(), 0U);
  EXPECT_EQ(r->initRetries(), 0U);
  EXPECT_FALSE(r->sensorFailed());
  EXPECT_EQ(r->sensorTemperature().value(), -kInf);
  EXPECT_TRUE(ctrl->constants());
}

TEST_F(TempSetUp, CalibrationKeepsTheLowSevenBitsAndScalesTheReading) {
  // 0xC5 has bit 7 set. Dropping it leaves 0x45, which is 69, and as a signed seven-bit number
  // that is 69 - 128 = -59.
  chip->byteIs(Constants::voltageCalibrationAddr(), 0xC5);
  Sensor const s = addSensor(0);
  Kiv::Ptr<TempCtrl> const ctrl = start();
  EXPECT_EQ(ctrl->constants()->voltageCalibration(), 0x45);
  // The reading made during set-up is not published, so one pass has to run before the status
  // record holds a temperature. The bytes are the same both times, so smoothing does not move the
  // value.
  runUntil(1.0);
  EXPECT_NEAR(s.status->temperature().value(), getTemp(kHi, kLo, 0x45), 1e-9);  // c = -59
}

// A calibration read that fails at set-up changes nothing and is tried again
// at the start of each pass; until one succeeds, the input is still read on
// its cadence but nothing is converted. Once read, passes are the normal two
// reads.
TEST_F(TempSetUp, FailedCalibrationReadIsRetriedAndNothingIsConvertedWithoutIt) {
  chip->byteIs(Constants::voltageCalibrationAddr(), 0x45);
  // The register already holds 0x45, but the read fails, so the constants must stay at 0 until a
  // later read succeeds.
  chip->faultIs(Fru::Access::read, Constants::voltageCalibrationAddr(), Fru::RegisterFile::Fault::fail);
  Sensor const s = addSensor(0);
  Kiv::Ptr<TempCtrl> const ctrl = start();
  auto const r = ctrl->temp(Sb820TempInput(0));
  EXPECT_TRUE(traced("calibration read failed for input 0: its readings wait for it"));
  EXPECT_EQ(ctrl->constants()->voltageCalibration(), 0);
  // Set-up has logged its own reads and messages; both lists are emptied so that the next
  // comparison covers the passes at 1 s and 2 s alone.
  accesses();
  traces();
  runUntil(2.0);
  // Two passes of three reads each: the calibration is tried first, and the input's two bytes are
  // read even though that try failed.
  EXPECT_EQ(accesses(), (Strings{"r1258", "r1173", "r1174", "r1258", "r1173", "r1174"}));
  EXPECT_EQ(traces(), (Strings{"handling temp time 0", "set sensor status from HW 0",
                               "reading the calibration again for input 0",
                               "calibration read failed again for input 0", "handling temp time 0",
                               "set sensor status from HW 0", "reading the calibration again for input 0",
                               "calibration read failed again for input 0"}));
  EXPECT_TRUE(s.log->calls.empty());
  // Bytes read without a calibration are not counted, although the clock below has moved on to 3.0
  // as after any normal pass.
  EXPECT_EQ(r->tempReads(), 0U);
  EXPECT_EQ(r->clock()->timeMin(), 3.0);
  chip->faultIs(Fru::Access::read, Constants::voltageCalibrationAddr(), Fru::RegisterFile::Fault::none);
  runUntil(4.0);
  // The pass at 3 s reads the calibration successfully and then the input. The pass at 4 s is back
  // to two reads, which shows that the retry has stopped.
  EXPECT_EQ(accesses(), (Strings{"r1258", "r1173", "r1174", "r1173", "r1174"}));
  EXPECT_EQ(ctrl->constants()->voltageCalibration(), 0x45);
  // Had an earlier pass been converted with calibration 0, about 23.8 degrees would have entered
  // the average and pulled it below the 62.5773 expected here.
  EXPECT_NEAR(s.status->temperature().value(), getTemp(kHi, kLo, 0x45), 1e-9);
}

// A first reading that throws while the sensor is set up is reported, and
// the sensor is still set up and read every second; a throwing thermal
// set-up write leaves the controller made.
TEST_F(TempSetUp, ThrowingSetUpAccessLeavesTheSensorWatched) {
  addSensor(0);
  // The fault sits on the high byte, 1173 + 1 = 1174 or 0x496, so the low byte is still read
  // before the exception. The write fault at 1170 is the 0x492 in the second message.
  chip->faultIs(Fru::Access::read, Constants::tempLoOffset(0) + 1U, Fru::RegisterFile::Fault::throws);
  chip->faultIs(Fru::Access::write, 1170, Fru::RegisterFile::Fault::throws);
  Kiv::Ptr<TempCtrl> const ctrl = start();
  ASSERT_TRUE(ctrl->temp(Sb820TempInput(0)));
  EXPECT_TRUE(ctrl->initialized());
  // One error comes from the sensor's first reading and one from the thermal write. Each is caught
  // on its own, so the first does not keep the second step from running.
  EXPECT_EQ(Kiv::activityManager()->callbackErrors(), 2U);
  EXPECT_TRUE(traced("first reading of input 0 failed: register read at 0x496 failed: injected fault"));
  EXPECT_TRUE(traced("programming thermal sensing failed: register write at 0x492 failed: injected fault"));
  chip->faultIs(Fru::Access::read, Constants::tempLoOffset(0) + 1U, Fru::RegisterFile::Fault::none);
  accesses();
  runUntil(1.0);
  // There is no read of 1258 here: the calibration was read at set-up before the fault struck, so
  // it needs no retry.
  EXPECT_EQ(accesses(), (Strings{"r1173", "r1174"}));
  // The reading that threw was not counted, so the pass at 1 s is the first one.
  EXPECT_EQ(ctrl->temp(Sb820TempInput(0))->tempReads(), 1U);
}

TEST_F(TempSetUp, WithoutHardwareNothingIsAccessedAndTheTraceSaysWhy) {
  // A configuration without ham: sensors are kept and polled, nothing is
  // read, and reading starts once the configuration has one, with the
  // calibration the set-up could not read.
  Kiv::Ptr<Fru::Ham> const ham = config->ham();
  // The local pointer keeps the ham alive while the configuration has none, so the same chip can
  // be handed back further down.
  config->hamIs(nullptr);
  Sensor const s = addSensor(0);
  Kiv::Ptr<TempCtrl> const ctrl = start();
  std::string const why = "no hardware access object in the chip configuration";
  // All three steps of the set-up report the reason, in the order in which they would have reached
  // the chip: calibration, first reading, thermal writes.
  EXPECT_EQ(traces(), (Strings{"local TempCtrl init'd 0", why + ": calibration not read for input 0",
                               "set sensor status from HW 0", why + ": input 0 not read",
                               "Parent TempCtrl init'd", why + ": thermal sensing not programmed"}));
  EXPECT_TRUE(ctrl->initialized());
  runUntil(1.0);
  // The missing ham is noticed before the calibration retry, so the pass reports just the unread
  // input and no failed retry.
  EXPECT_EQ(traces(),
            (Strings{"handling temp time 0", "set sensor status from HW 0", why + ": input 0 not read"}));
  config->hamIs(ham);
  runUntil(2.0);
  // The first pass with hardware fetches the calibration before the input's bytes, so its reading
  // can be converted at once and the status becomes plausible in the same pass.
  EXPECT_EQ(accesses(), (Strings{"r1258", "r1173", "r1174"}));
  EXPECT_EQ(s.status->hwStatus(), TempSensorStatus::hwStatusPlausible);

  // No configuration at all.
  traces();
  // A null configuration has its own message, distinct from a configuration without ham, and the
  // controller still ends up initialized.
  Kiv::Ptr<TempCtrl> const bare = TempCtrl::TempCtrlIs(nullptr, nullptr);
  EXPECT_EQ(traces(),
            (Strings{"Parent TempCtrl init'd", "no chip configuration: thermal sensing not programmed"}));
  EXPECT_TRUE(bare->initialized());
  EXPECT_EQ(bare->sb820Config(), nullptr);
  EXPECT_EQ(bare->sb820ConfigReactor(), nullptr);
}

TEST_F(TempSetUp, MisuseIsRefusedAndChangesNothing) {
  addSensor(0);
  Kiv::Ptr<TempCtrl> const ctrl = start();
  try {
    ctrl->tempIs(nullptr);
    ADD_FAILURE() << "no error";
  } catch (Kiv::RangeException const& e) {
    EXPECT_STREQ(e.what(), "null _temp parameter to mutator for Sb820::TempCtrl::temp not allowed\"");
  }
  // The null is refused before the collection is touched, so the sensor from the set-up is still
  // its one member.
  EXPECT_EQ(ctrl->temp().size(), 1U);

  // Each set-up runs once.
  accesses();
  auto const sensor = ctrl->temp(Sb820TempInput(0));
  // Two lambdas have two different types, so both are wrapped in std::function to share one
  // initializer list.
  for (auto const& setUpAgain : {std::function<void()>([&] { ctrl->handleInitialized(); }),
                                 std::function<void()>([&] { sensor->handleInitialized(); })}) {
    try {
      setUpAgain();
      ADD_FAILURE() << "no assertion";
    } catch (Kiv::AssertionFailure const& e) {
      EXPECT_EQ(e.text(), "!initialized()");
      EXPECT_EQ(e.module(), "Sb820Agent");
    }
  }
  // The assertion fires ahead of any register access, so a refused second set-up leaves no trace
  // on the chip.
  EXPECT_TRUE(accesses().empty());
}

TEST_F(TempSetUp, ReflectionDescribesTheController) {
  TempCtrl::kivInit();
  Kiv::Type const* type = TempCtrl::_fwkType();
  EXPECT_EQ(type->name(), "Sb820::TempCtrl");
  addSensor(1);
  Kiv::Ptr<TempCtrl> const ctrl = start();
  // Pointers are compared, not names: the instance must report the very same type object as the
  // static accessor.
  EXPECT_EQ(ctrl->fwkType(), type);
  EXPECT_EQ(Kiv::attributeRead(*ctrl, "sb820Config"), "sb820");
  EXPECT_EQ(Kiv::attributeRead(*ctrl, TempCtrl::kConstantsAttr), "HalSb820::Constants");
  EXPECT_EQ(Kiv::attributeRead(*ctrl, TempCtrl::kTempAttr, "1"), "sensor1");
  // A valid key without a member reads as "null", while the "x" further down is no key at all and
  // throws.
  EXPECT_EQ(Kiv::attributeRead(*ctrl, TempCtrl::kTempAttr, "2"), "null");
  EXPECT_EQ(Kiv::attributeRead(*ctrl, "initialized"), "true");
  EXPECT_TRUE(type->attribute(TempCtrl::kTempAttr)->collection);
  EXPECT_TRUE(type->attribute("hasNotificationActiveIs")->operation);
  EXPECT_THROW(Kiv::attributeRead(*ctrl, TempCtrl::kTempAttr, "x"), Kiv::RangeException);
}

}  // namespace
}  // namespace TempTest
