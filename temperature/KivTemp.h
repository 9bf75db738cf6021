// Sb820::TempCtrl::KivTemp: the reactor of one temperature sensor, bound to
// its Hardware::Sb820::Sb820TempSensor record and keyed by its input. Its
// set-up reads the chip's voltage calibration and takes a first reading; its
// clock then runs the reading pass: read the input's two bytes, convert,
// smooth, have the health rule (SensorHealth) judge, publish to the
// environment status record, re-arm. Owned by its controller's `temp` map
// (a plain back-pointer, null once detached); it owns its reactors on the
// sensor's environment configuration and on the clock. Single activity thread.
#pragma once
#include <limits>

#include "kiv/Clock.h"
#include "kiv/ParentReactor.h"
#include "temperature/SensorHealth.h"
#include "temperature/TempCtrl.h"
#include "units/Celsius.h"

namespace Sb820 {

class TempCtrl::KivTemp
    : public Kiv::NestedReactor<TempCtrl,
                                Kiv::ParentReactor<Hardware::Sb820::Sb820TempSensor::NotifieeConst>> {
 public:
  class KivTempEnvConfig;
  class KivClock;

  // Poll periods, in seconds: normal, and for a sensor judged failed.
  static constexpr double kPollInterval = SensorHealth::kPollInterval;
  static constexpr double kFailedPollInterval = SensorHealth::kFailedPollInterval;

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
  U32 invalidTempReads() const { return health_.invalid(); }
  void invalidTempReadsIs(U32 n) { health_.invalidIs(n); }
  U8 consecInvalidTempReads() const { return health_.consecutiveInvalid(); }
  void consecInvalidTempReadsIs(U8 n) { health_.consecutiveInvalidIs(n); }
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

  // The sensor set-up; runs once, at the end of the constructor. It binds
  // the status record (a sensor without one is read and smoothed but
  // publishes nothing) and the clock, reads the calibration into the
  // controller's register map (all sensors share that one byte; each set-up
  // reads it again) and takes the first reading. A calibration read that
  // fails or throws leaves the shared byte as it was; the passes then read
  // it again first, until a read succeeds.
  void handleInitialized();
  // The clock's pass: a reading, once the sensor is set up.
  void handleTime();
  // The reading pass: read the calibration if it is still missing, read the
  // input's two bytes (always both, so a failed first byte changes nothing
  // in the order of accesses), convert, add the offset, smooth, judge,
  // publish, and arm the next pass for what it found. A pass without data
  // (two zero bytes, a failed read, no calibration) converts nothing and
  // leaves the average and the read count alone. A detached reactor reads
  // nothing; one whose controller reaches no chip tries again in a second.
  void doSetSensorStatusFromHardware();

 protected:
  ~KivTemp() override;
  void kivChildrenVisit(Kiv::ChildVisitor const& visit) const override;

  Kiv::Ptr<KivTempEnvConfig> newTempEnvConfig(
      Kiv::Ptr<Environment::Temperature::TempSensorConfig const> const& config);
  Kiv::Ptr<KivClock> newClock(Kiv::Ptr<Kiv::Clock const> const& clock);

 private:
  // The period the sensor is polled at in its present state.
  double pollInterval() const { return health_.pollInterval(); }
  // Reads the calibration byte into `constants`; false (and nothing
  // changed) when the read fails. A throwing read propagates.
  bool doReadCalibration(Fru::Ham& ham, HalSb820::Constants& constants);
  // Arms the sensor's clock `delay` seconds from now.
  void doArmClock(double delay);

  TempInput fwkKey_;
  Kiv::Ptr<KivTempEnvConfig> tempEnvConfig_;
  Kiv::Ptr<Environment::Temperature::TempSensorStatus> tempEnvStatus_;
  Kiv::Ptr<KivClock> clock_;
  Units::Celsius avgTemp_{-std::numeric_limits<double>::infinity()};
  U64 tempReads_ = 0;
  // The rejection counts and the run of passes without data.
  SensorHealth health_;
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
