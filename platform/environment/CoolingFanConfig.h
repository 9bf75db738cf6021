// Environment::Cooling::FanConfig: the cooling policy's request for one fan:
// the speed in percent (0 to 100) and a few policy flags.
#pragma once
#include "kiv/Attribute.h"
#include "kiv/Entity.h"

namespace Environment::Cooling {

class FanConfig : public Kiv::Entity {
 public:
  class NotifieeConst : public Kiv::NotifieeOf<FanConfig, Kiv::Entity::NotifieeConst> {
   public:
    virtual void onSpeed() {}
    virtual void onManaged() {}
    virtual void onReadOnly() {}
    virtual void onOffOnPowerLoss() {}
    virtual void onFanDisable() {}
  };
  class Notifiee : public Kiv::MutableNotifieeOf<NotifieeConst> {};

  explicit FanConfig(Kiv::Name name) : Kiv::Entity(std::move(name)) {}

  KIV_ATTRIBUTE(double, speed, Speed, 257, 50.0)
  KIV_ATTRIBUTE(bool, managed, Managed, 258, true)
  KIV_ATTRIBUTE(bool, readOnly, ReadOnly, 259)
  KIV_ATTRIBUTE(bool, offOnPowerLoss, OffOnPowerLoss, 260)
  KIV_ATTRIBUTE(bool, fanDisable, FanDisable, 261)
};

}  // namespace Environment::Cooling
