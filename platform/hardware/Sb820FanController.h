// Hardware::Sb820::FanController: the chip configuration's fan-controller
// sub-entity: the fans wired to the chip, keyed by fan id, and the hardware
// access object through which their registers are reached.
#pragma once
#include "fru/Ham.h"
#include "hardware/ControllerConfig.h"
#include "hardware/FanConfig.h"
#include "kiv/Attribute.h"

namespace Hardware::Sb820 {

class FanController : public Hardware::FanController::ControllerConfig {
 public:
  using FanId = Hardware::FanController::FanId;
  using FanConfig = Hardware::FanController::FanConfig;

  class NotifieeConst : public Kiv::NotifieeOf<FanController, ControllerConfig::NotifieeConst> {
   public:
    KIV_COLLECTION_CALLBACKS(FanId, FanConfig)
    virtual void onHam() {}
  };
  class Notifiee : public Kiv::MutableNotifieeOf<NotifieeConst> {};

  explicit FanController(Kiv::Name name) : ControllerConfig(std::move(name)) {}

  KIV_COLLECTION(FanId, FanConfig, fanConfig, FanConfig, 257, id)
  KIV_ATTRIBUTE(Kiv::Ptr<Fru::Ham>, ham, Ham, 258)
};

}  // namespace Hardware::Sb820
