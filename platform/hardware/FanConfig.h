// Hardware::FanController::FanConfig: one fan wired to a fan controller, as
// the hardware model describes it (identity, control group, maximum speed,
// tach pulses per revolution) with links to its environment records.
#pragma once
#include "environment/CoolingFanConfig.h"
#include "environment/CoolingFanStatus.h"
#include "hardware/ByteId.h"
#include "kiv/Attribute.h"
#include "kiv/Entity.h"

namespace Hardware::FanController {

using FanId = ByteId<struct FanIdTag>;
using FanConfigGroupId = ByteId<struct FanConfigGroupIdTag>;

// The range of speeds the fan is expected to run at, in rpm.
struct FanRpmRange {
  U32 low = 0;
  U32 high = 0;
  bool operator==(FanRpmRange const&) const = default;
};

class FanConfig : public Kiv::Entity {
 public:
  class NotifieeConst : public Kiv::NotifieeOf<FanConfig, Kiv::Entity::NotifieeConst> {
   public:
    virtual void onConfigGroupId() {}
    virtual void onExpectedFanRpmRange() {}
  };
  class Notifiee : public Kiv::MutableNotifieeOf<NotifieeConst> {};

  FanConfig(Kiv::Name name, FanId id) : Kiv::Entity(std::move(name)), id_(id) {}

  KIV_VALUE(FanId, id)
  KIV_ATTRIBUTE(FanConfigGroupId, configGroupId, ConfigGroupId, 257)
  KIV_ATTRIBUTE(FanRpmRange, expectedFanRpmRange, ExpectedFanRpmRange, 258)
  KIV_VALUE(U32, maxRpm, 10000)
  KIV_VALUE(U8, tachPulsesPerRevolution, 2)
  KIV_VALUE(Kiv::Ptr<Environment::Cooling::FanConfig>, envConfig)
  KIV_VALUE(Kiv::Ptr<Environment::Cooling::FanStatus>, envStatus)
};

}  // namespace Hardware::FanController
