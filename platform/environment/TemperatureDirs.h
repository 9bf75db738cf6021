// Environment::Temperature::Config and ::Status: the directories of the
// temperature sensors' configuration and status records.
#pragma once
#include "environment/TempSensorConfig.h"
#include "environment/TempSensorStatus.h"
#include "kiv/Attribute.h"

namespace Environment::Temperature {

// Holds the settings records, keyed by Kiv::Name; Status below has the same shape for the
// published records.
class Config : public Kiv::Entity {
 public:
  class NotifieeConst : public Kiv::NotifieeOf<Config, Kiv::Entity::NotifieeConst> {
   public:
    KIV_COLLECTION_CALLBACKS(Kiv::Name, TempSensorConfig)
  };

  explicit Config(Kiv::Name name) : Kiv::Entity(std::move(name)) {}

  // The callbacks above name the same key and entry types, so change them together.
  KIV_COLLECTION(Kiv::Name, TempSensorConfig, tempSensorConfig, TempSensorConfig, 257, name)
};

class Status : public Kiv::Entity {
 public:
  class NotifieeConst : public Kiv::NotifieeOf<Status, Kiv::Entity::NotifieeConst> {
   public:
    KIV_COLLECTION_CALLBACKS(Kiv::Name, TempSensorStatus)
  };

  explicit Status(Kiv::Name name) : Kiv::Entity(std::move(name)) {}

  // Id 257 also serves Config's collection; the two are separate classes, neither derived from the
  // other.
  KIV_COLLECTION(Kiv::Name, TempSensorStatus, tempSensorStatus, TempSensorStatus, 257, name)
};

}  // namespace Environment::Temperature
