// Hardware::Sb820::Sb820Config: the chip's configuration as the hardware
// model publishes it: the hardware access object, the operational mode
// (0 normal, 1 diagnostics), the LED blocks by name, the temperature sensors
// by input, and the fan-controller sub-entity.
#pragma once
#include "fru/Ham.h"
#include "hardware/LedBlock.h"
#include "hardware/Sb820FanController.h"
#include "hardware/Sb820TempSensor.h"
#include "kiv/Attribute.h"

namespace Hardware::Sb820 {

class Sb820Config : public Kiv::Entity {
 public:
  class NotifieeConst : public Kiv::NotifieeOf<Sb820Config, Kiv::Entity::NotifieeConst> {
   public:
    virtual void onHam() {}
    virtual void onGpo() {}
    KIV_COLLECTION_CALLBACKS(Kiv::Name, LedBlock)
    KIV_COLLECTION_CALLBACKS(Sb820TempInput, TempSensor)
    virtual void onFanController() {}
    virtual void onOpMode() {}
    virtual void onConfigReady() {}
  };
  class Notifiee : public Kiv::MutableNotifieeOf<NotifieeConst> {};

  explicit Sb820Config(Kiv::Name name) : Kiv::Entity(std::move(name)) {}

  KIV_ATTRIBUTE(Kiv::Ptr<Fru::Ham>, ham, Ham, 258)
  KIV_ATTRIBUTE(U32, gpo, Gpo, 259)
  KIV_COLLECTION(Kiv::Name, LedBlock, ledBlock, LedBlock, 260, name)
  KIV_COLLECTION(Sb820TempInput, Sb820TempSensor, tempSensor, TempSensor, 261, tempInput)
  KIV_ATTRIBUTE(Kiv::Ptr<FanController>, fanController, FanController, 262)
  KIV_ATTRIBUTE(U32, opMode, OpMode, 263)
  KIV_ATTRIBUTE(bool, configReady, ConfigReady, 264)
};

}  // namespace Hardware::Sb820
