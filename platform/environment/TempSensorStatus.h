// Environment::Temperature::TempSensorStatus: what the agent publishes about
// one temperature sensor: the temperature, its health, and the highest
// plausible temperature seen with the time it was seen.
#pragma once
#include <limits>

#include "kiv/Attribute.h"
#include "kiv/Entity.h"
#include "units/Celsius.h"

namespace Environment::Temperature {

class TempSensorStatus : public Kiv::Entity {
 public:
  enum HwStatus : U8 {
    hwStatusUnknown = 0,
    hwStatusPlausible = 1,
    hwStatusImplausible = 2,
    hwStatusFailed = 3
  };

  class NotifieeConst : public Kiv::NotifieeOf<TempSensorStatus, Kiv::Entity::NotifieeConst> {
   public:
    virtual void onTemperature() {}
    virtual void onHwStatus() {}
    virtual void onMaxTemperature() {}
    virtual void onMaxTemperatureTime() {}
  };
  class Notifiee : public Kiv::MutableNotifieeOf<NotifieeConst> {};

  explicit TempSensorStatus(Kiv::Name name) : Kiv::Entity(std::move(name)) {}

  KIV_ATTRIBUTE(Units::Celsius, temperature, Temperature, 257, -std::numeric_limits<double>::infinity())
  KIV_ATTRIBUTE(HwStatus, hwStatus, HwStatus, 258, hwStatusUnknown)
  KIV_ATTRIBUTE(Units::Celsius, maxTemperature, MaxTemperature, 259, -std::numeric_limits<double>::infinity())
  KIV_ATTRIBUTE(double, maxTemperatureTime, MaxTemperatureTime, 260)
};

}  // namespace Environment::Temperature
