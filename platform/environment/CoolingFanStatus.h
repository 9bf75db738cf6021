// Environment::Cooling::FanStatus: what the agent publishes about one fan:
// its measured speed in percent and its health.
#pragma once
#include "kiv/Attribute.h"
#include "kiv/Entity.h"
#include "units/FanSpeed.h"

namespace Environment::Cooling {

class FanStatus : public Kiv::Entity {
 public:
  enum HwStatus : U8 { hwStatusUnknown = 0, hwStatusWorking = 1, hwStatusFailed = 2 };

  class NotifieeConst : public Kiv::NotifieeOf<FanStatus, Kiv::Entity::NotifieeConst> {
   public:
    virtual void onSpeed() {}
    virtual void onHwStatus() {}
  };
  class Notifiee : public Kiv::MutableNotifieeOf<NotifieeConst> {};

  explicit FanStatus(Kiv::Name name) : Kiv::Entity(std::move(name)) {}

  KIV_ATTRIBUTE(Environment::FanSpeed, speed, Speed, 257)
  KIV_ATTRIBUTE(HwStatus, hwStatus, HwStatus, 258, hwStatusUnknown)
};

}  // namespace Environment::Cooling
