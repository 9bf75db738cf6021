// Hardware::FanController::ControllerConfig: the hardware model's base of
// every fan controller record.
#pragma once
#include "kiv/Entity.h"

namespace Hardware::FanController {

class ControllerConfig : public Kiv::Entity {
 public:
  class NotifieeConst : public Kiv::NotifieeOf<ControllerConfig, Kiv::Entity::NotifieeConst> {};
  class Notifiee : public Kiv::MutableNotifieeOf<NotifieeConst> {};

 protected:
  explicit ControllerConfig(Kiv::Name name) : Kiv::Entity(std::move(name)) {}
};

}  // namespace Hardware::FanController
