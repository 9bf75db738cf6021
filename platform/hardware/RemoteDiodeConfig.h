// Hardware::TempSensor::RemoteDiodeConfig: a temperature sensor measured
// through a remote diode, with its calibration offset and links to its
// environment records.
#pragma once
#include "environment/TempSensorConfig.h"
#include "environment/TempSensorStatus.h"
#include "kiv/Attribute.h"
#include "kiv/Entity.h"
#include "units/Celsius.h"

namespace Hardware::TempSensor {

class RemoteDiodeConfig : public Kiv::Entity {
 public:
  class NotifieeConst : public Kiv::NotifieeOf<RemoteDiodeConfig, Kiv::Entity::NotifieeConst> {
   public:
    virtual void onOffset() {}
    virtual void onTruThermEnable() {}
    virtual void onAlertDisabled() {}
  };
  class Notifiee : public Kiv::MutableNotifieeOf<NotifieeConst> {};

  KIV_ATTRIBUTE(Units::Celsius, offset, Offset, 257)
  KIV_ATTRIBUTE(bool, truThermEnable, TruThermEnable, 258)
  KIV_ATTRIBUTE(bool, alertDisabled, AlertDisabled, 259)
  KIV_VALUE(Kiv::Ptr<Environment::Temperature::TempSensorConfig>, envConfig)
  KIV_VALUE(Kiv::Ptr<Environment::Temperature::TempSensorStatus>, envStatus)

 protected:
  explicit RemoteDiodeConfig(Kiv::Name name) : Kiv::Entity(std::move(name)) {}
};

}  // namespace Hardware::TempSensor
