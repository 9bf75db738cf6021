// Environment::Temperature::TempSensorConfig: the temperature policy's
// settings for one sensor (thresholds, poll interval, control tuning). The
// agent observes it but reads nothing from it.
#pragma once
#include "kiv/Attribute.h"
#include "kiv/Entity.h"
#include "units/Celsius.h"

namespace Environment::Temperature {

// A plain record: it holds values and offers one callback for each, with no logic that links one
// setting to another. The fourteen callbacks and the fourteen attributes stand in the same order.
class TempSensorConfig : public Kiv::Entity {
 public:
  class NotifieeConst : public Kiv::NotifieeOf<TempSensorConfig, Kiv::Entity::NotifieeConst> {
   public:
    // Each callback is "on" plus the capitalised name given to KIV_ATTRIBUTE below, so renaming an
    // attribute means renaming its callback too. The empty bodies let an observer override just
    // the ones it needs.
    virtual void onDescription() {}
    virtual void onSensorPollInterval() {}
    virtual void onOverheatThreshold() {}
    virtual void onCriticalThreshold() {}
    virtual void onGainTuning() {}
    virtual void onPidIgnored() {}
    virtual void onTargetTemperature() {}
    // Gain and period each come twice, once for either direction, front to back and back to front.
    virtual void onUltimateGainFrontToBack() {}
    virtual void onUltimateGainBackToFront() {}
    virtual void onUltimatePeriodFrontToBack() {}
    virtual void onUltimatePeriodBackToFront() {}
    virtual void onHystTemp() {}
    virtual void onIgnoreForBoardInitialization() {}
    virtual void onOffOnPowerLoss() {}
  };
  class Notifiee : public Kiv::MutableNotifieeOf<NotifieeConst> {};

  explicit TempSensorConfig(Kiv::Name name) : Kiv::Entity(std::move(name)) {}

  // Ids run from 257 to 270 without a gap or a repeat; a new attribute needs an id of its own. The
  // overheat default of 85 lies below the critical default of 100.
  KIV_ATTRIBUTE(Kiv::String8, description, Description, 257)
  KIV_ATTRIBUTE(double, sensorPollInterval, SensorPollInterval, 258, 1.0)
  KIV_ATTRIBUTE(Units::Celsius, overheatThreshold, OverheatThreshold, 259, 85.0)
  KIV_ATTRIBUTE(Units::Celsius, criticalThreshold, CriticalThreshold, 260, 100.0)
  KIV_ATTRIBUTE(double, gainTuning, GainTuning, 261)
  KIV_ATTRIBUTE(bool, pidIgnored, PidIgnored, 262)
  KIV_ATTRIBUTE(Units::Celsius, targetTemperature, TargetTemperature, 263)
  KIV_ATTRIBUTE(double, ultimateGainFrontToBack, UltimateGainFrontToBack, 264)
  KIV_ATTRIBUTE(double, ultimateGainBackToFront, UltimateGainBackToFront, 265)
  KIV_ATTRIBUTE(double, ultimatePeriodFrontToBack, UltimatePeriodFrontToBack, 266)
  KIV_ATTRIBUTE(double, ultimatePeriodBackToFront, UltimatePeriodBackToFront, 267)
  KIV_ATTRIBUTE(Units::Celsius, hystTemp, HystTemp, 268)
  KIV_ATTRIBUTE(bool, ignoreForBoardInitialization, IgnoreForBoardInitialization, 269)
  KIV_ATTRIBUTE(bool, offOnPowerLoss, OffOnPowerLoss, 270)
};

}  // namespace Environment::Temperature
