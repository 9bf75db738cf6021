// Sb820::TempCtrl::KivTemp: the reactor of one temperature sensor, bound to
// its Hardware::Sb820::Sb820TempSensor record and keyed by its input.
//
// Set-up (handleInitialized, once, from the constructor): the chip's voltage
// calibration is read into the controller's register map (all sensors share
// that one byte; each set-up reads it again) and a first reading is taken at
// once. From then on the sensor's clock runs the reading pass
// (doSetSensorStatusFromHardware): read the input's two bytes, convert them,
// add the configured offset, smooth, judge plausibility and publish
// temperature, maximum and health to the environment status record, then
// re-arm: one second later, or 120 seconds once more than two passes in a
// row were implausible.
//
// Two zero bytes are what the chip shows before its first conversion, and
// also what a read that fails leaves in the buffers. Until the sensor has
// delivered data (the average is still negative infinity) such a pass only
// re-arms the one-second poll and changes nothing else. Mended fault: once
// it has delivered data, the same rule kept a sensor that stopped converting
// (a dead bus, a shorted or disconnected input) showing its last temperature
// as plausible for good. Now the first two no-data passes in a row are still
// taken as a conversion not ready yet; from the third in a row on, each is
// judged like an implausible reading (health 2 and negative infinity, both
// rejection counts up, health 3 and the 120-second poll after more than two
// in a row) while the average and the read count stay as they were. A pass
// with data ends the run.
//
// Failed reads (the bus returns false). A pass in which either byte read
// fails is a pass without data, exactly like two zero bytes: the bytes a
// failed read leaves mean nothing and are never converted into a plausible
// looking temperature. Both bytes are still read, so the order of accesses
// is the same as in a good pass. A calibration read that fails (or throws)
// at set-up leaves the shared calibration as it was; the sensor then reads
// the calibration again at the start of each pass, before its input, until
// a read succeeds, and a pass that still has no calibration read by this
// sensor is a pass without data (its input is read all the same, so that it
// stays on its cadence, but not converted). A good set-up leaves every pass
// as before: one calibration read, at set-up only.
//
// Owned by its controller's `temp` map; it owns its two nested reactors, on
// the sensor's environment configuration and on the framework clock, and
// points back to the controller with a plain pointer (null once detached; a
// detached reactor reads nothing). A sensor without an environment status
// record is still read and smoothed but publishes nothing. Single activity
// thread.
#pragma once
#include <limits>

#include "kiv/Clock.h"
#include "kiv/ParentReactor.h"
#include "temperature/TempCtrl.h"
#include "units/Celsius.h"

namespace Sb820 {

class TempCtrl::KivTemp
    : public Kiv::NestedReactor<TempCtrl,
                                Kiv::ParentReactor<Hardware::Sb820::Sb820TempSensor::NotifieeConst>> {
 public:
  class KivTempEnvConfig;
  class KivClock;

  // Poll periods, in seconds: normal, and after more than two implausible
  // passes in a row (a failed sensor is looked at rarely).
  static constexpr double kPollInterval = 1.0;
  static constexpr double kFailedPollInterval = 120.0;
  // Passes in a row that may find no data once the sensor has delivered
  // some (a conversion that is not ready yet) before it is judged failed.
  static constexpr U32 kNoDataPassesTolerated = 2;

  // Binds to `sensor` (not null), builds the reactor on its environment
  // configuration and runs the set-up, including the first reading.
  KivTemp(Kiv::Ptr<Kiv::ActivityConfig> const& kivFwkActivity,
          Kiv::Ptr<Hardware::Sb820::Sb820TempSensor const> const& sensor, TempCtrl* tempCtrl);

  TempInput fwkKey() const { return fwkKey_; }
  TempCtrl* tempCtrl() const { return owner(); }
  void tempCtrlIs(TempCtrl* tempCtrl) { ownerIs(tempCtrl); }

  // Switching on or off, the deletion mark and the activity reach the sensor
  // reactor, then its environment-configuration reactor, then its clock
  // reactor. Switched on again, a set-up sensor whose clock is not armed
  // arms it for its next pass.
  void hasNotificationActiveIs(bool active) override;

  Kiv::Ptr<KivTempEnvConfig> const& tempEnvConfig() const { return tempEnvConfig_; }
  Kiv::Ptr<KivTempEnvConfig> tempEnvConfigIs(
      Kiv::Ptr<Environment::Temperature::TempSensorConfig const> const& config);
  Kiv::Ptr<KivTempEnvConfig> tempEnvConfigDel();

  Kiv::Ptr<Environment::Temperature::TempSensorStatus> const& tempEnvStatus() const { return tempEnvStatus_; }
  void tempEnvStatusIs(Kiv::Ptr<Environment::Temperature::TempSensorStatus> const& status) {
    tempEnvStatus_ = status;
  }

  Kiv::Ptr<KivClock> const& clock() const { return clock_; }
  Kiv::Ptr<KivClock> clockIs(Kiv::Ptr<Kiv::Clock const> const& clock);
  Kiv::Ptr<KivClock> clockDel();

  Units::Celsius const& avgTemp() const { return avgTemp_; }
  void avgTempIs(Units::Celsius const& t) { avgTemp_ = t; }
  U64 tempReads() const { return tempReads_; }
  void tempReadsIs(U64 n) { tempReads_ = n; }
  U32 invalidTempReads() const { return invalidTempReads_; }
  void invalidTempReadsIs(U32 n) { invalidTempReads_ = n; }
  U8 consecInvalidTempReads() const { return consecInvalidTempReads_; }
  void consecInvalidTempReadsIs(U8 n) { consecInvalidTempReads_ = n; }
  // initRetries, sensorFailed and sensorTemperature keep their initial
  // values: nothing in the agent changes them.
  U8 initRetries() const { return initRetries_; }
  void initRetriesIs(U8 n) { initRetries_ = n; }
  bool sensorFailed() const { return sensorFailed_; }
  void sensorFailedIs(bool failed) { sensorFailed_ = failed; }
  Units::Celsius const& sensorTemperature() const { return sensorTemperature_; }
  void sensorTemperatureIs(Units::Celsius const& t) { sensorTemperature_ = t; }
  bool initialized() const { return initialized_; }
  void initializedIs(bool initialized) { initialized_ = initialized; }

  // The sensor set-up; runs once, at the end of the constructor.
  void handleInitialized();
  // The clock's pass: a reading, once the sensor is set up.
  void handleTime();
  // The reading pass.
  void doSetSensorStatusFromHardware();

 protected:
  ~KivTemp() override;
  void kivChildrenVisit(Kiv::ChildVisitor const& visit) const override;

  Kiv::Ptr<KivTempEnvConfig> newTempEnvConfig(
      Kiv::Ptr<Environment::Temperature::TempSensorConfig const> const& config);
  Kiv::Ptr<KivClock> newClock(Kiv::Ptr<Kiv::Clock const> const& clock);

 private:
  // More than two implausible passes in a row: the sensor counts as failed.
  bool judgedFailed() const { return consecInvalidTempReads_ > 2; }
  // The period the sensor is polled at in its present state.
  double pollInterval() const { return judgedFailed() ? kFailedPollInterval : kPollInterval; }
  // Reads the calibration byte into `constants`; false (and nothing
  // changed) when the read fails. A throwing read propagates.
  bool doReadCalibration(Fru::Ham& ham, HalSb820::Constants& constants);
  // Arms the sensor's clock `delay` seconds from now.
  void doArmClock(double delay);
  // Health 2 and no temperature on `status`, counted as one more rejection
  // (in total and in a row).
  void doReportImplausible(Environment::Temperature::TempSensorStatus& status);
  // The end of a judged pass: health 3 (on `status`, if any) after more than
  // two rejections in a row; returns the delay to the next pass for that
  // health (the slow poll, else the one-second poll).
  double doReportHealth(Environment::Temperature::TempSensorStatus* status);

  TempInput fwkKey_;
  Kiv::Ptr<KivTempEnvConfig> tempEnvConfig_;
  Kiv::Ptr<Environment::Temperature::TempSensorStatus> tempEnvStatus_;
  Kiv::Ptr<KivClock> clock_;
  Units::Celsius avgTemp_{-std::numeric_limits<double>::infinity()};
  U64 tempReads_ = 0;
  U32 invalidTempReads_ = 0;
  U8 consecInvalidTempReads_ = 0;
  // Passes in a row that found no data since the last one with data;
  // saturates rather than wrapping, so a long dead spell stays judged.
  U32 noDataPasses_ = 0;
  // Whether this sensor has read the calibration; until then its passes
  // try again and convert nothing.
  bool calibrationRead_ = false;
  U8 initRetries_ = 0;
  bool sensorFailed_ = false;
  Units::Celsius sensorTemperature_{-std::numeric_limits<double>::infinity()};
  bool initialized_ = false;
};

// Observes the sensor's environment configuration. The agent reads nothing
// from it (neither the poll interval nor the thresholds apply here): it only
// keeps the sensor's link to the record.
class TempCtrl::KivTemp::KivTempEnvConfig
    : public Kiv::NestedReactor<KivTemp, Environment::Temperature::TempSensorConfig::NotifieeConst> {
 public:
  KivTempEnvConfig(Kiv::Ptr<Kiv::ActivityConfig> const& kivFwkActivity,
                   Kiv::Ptr<Environment::Temperature::TempSensorConfig const> const& config,
                   KivTemp* kivTemp);
  KivTemp* kivTemp() const { return owner(); }
  void kivTempIs(KivTemp* kivTemp) { ownerIs(kivTemp); }

 protected:
  ~KivTempEnvConfig() override = default;
};

// The sensor's timer: onTime() runs the sensor's handleTime(), and so does a
// re-binding to another clock. The sensor is held for the pass: observers of
// its status record may remove it meanwhile.
class TempCtrl::KivTemp::KivClock : public Kiv::ClockReactor<KivTemp> {
 public:
  KivClock(Kiv::Ptr<Kiv::ActivityConfig> const& kivFwkActivity, Kiv::Ptr<Kiv::Clock const> const& clock,
           KivTemp* kivTemp)
      : ClockReactor(kivFwkActivity, kivTemp, &KivTemp::handleTime, clock) {}
  KivTemp* kivTemp() const { return owner(); }
  void kivTempIs(KivTemp* kivTemp) { ownerIs(kivTemp); }

 protected:
  ~KivClock() override = default;
};

}  // namespace Sb820
