// Hardware::Led::LedConfig: what one LED is to show. Its light setting starts
// with a byte the LED code does not read (the setting's kind), followed by
// the colour flags and the flash period in seconds (0: steady light).
#pragma once
#include "kiv/Attribute.h"
#include "kiv/Entity.h"

namespace Hardware::Led {

struct LightSetting {
  U8 kind = 0;
  bool greenLit = false;
  bool redLit = false;
  bool redGreenLit = false;
  double flashPeriod = 0.0;
  bool operator==(LightSetting const&) const = default;
};

// Which colours the LED can show; the LED code does not use it.
enum class LedCapability : U8 { none = 0, single = 1, redGreen = 2 };

class LedConfig : public Kiv::Entity {
 public:
  class NotifieeConst : public Kiv::NotifieeOf<LedConfig, Kiv::Entity::NotifieeConst> {
   public:
    virtual void onLightSetting() {}
    virtual void onLedCapability() {}
  };
  class Notifiee : public Kiv::MutableNotifieeOf<NotifieeConst> {};

  explicit LedConfig(Kiv::Name name) : Kiv::Entity(std::move(name)) {}

  KIV_ATTRIBUTE(LightSetting, lightSetting, LightSetting, 258)
  KIV_ATTRIBUTE(LedCapability, ledCapability, LedCapability, 259)
};

}  // namespace Hardware::Led
