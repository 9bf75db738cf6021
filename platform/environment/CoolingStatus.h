// Environment::Cooling::Status: the directory of the fans' status records.
#pragma once
#include "environment/CoolingFanStatus.h"
#include "kiv/Attribute.h"

namespace Environment::Cooling {

class Status : public Kiv::Entity {
 public:
  // Declares only the const observer; FanStatus itself also has a mutable Notifiee.
  class NotifieeConst : public Kiv::NotifieeOf<Status, Kiv::Entity::NotifieeConst> {
   public:
    KIV_COLLECTION_CALLBACKS(Kiv::Name, FanStatus)
  };

  explicit Status(Kiv::Name name) : Kiv::Entity(std::move(name)) {}

  // Key and entry types match those in KIV_COLLECTION_CALLBACKS above; change both together.
  KIV_COLLECTION(Kiv::Name, FanStatus, fanStatus, FanStatus, 257, name)
};

}  // namespace Environment::Cooling
