// Hardware::Sb820::LedBlock: one LED of the board with a red element, a green
// element or both, each driven by one pin register of the chip. An offset of
// kNoPin means the block has no element of that colour.
#pragma once
#include "hardware/LedConfig.h"
#include "kiv/Attribute.h"
#include "kiv/Entity.h"

namespace Hardware::Sb820 {

class LedBlock : public Kiv::Entity {
 public:
  static constexpr U32 kNoPin = 0xFFFFFFFF;

  class NotifieeConst : public Kiv::NotifieeOf<LedBlock, Kiv::Entity::NotifieeConst> {
   public:
    virtual void onLedConfig() {}
  };
  class Notifiee : public Kiv::MutableNotifieeOf<NotifieeConst> {};

  explicit LedBlock(Kiv::Name name) : Kiv::Entity(std::move(name)) {}

  KIV_VALUE(U32, redOffset, kNoPin)
  KIV_VALUE(U32, greenOffset, kNoPin)
  KIV_ATTRIBUTE(Kiv::Ptr<Hardware::Led::LedConfig>, ledConfig, LedConfig, 258)
};

}  // namespace Hardware::Sb820
