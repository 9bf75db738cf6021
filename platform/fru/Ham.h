// Fru::Ham: the hardware access object of a field-replaceable unit, as the
// hardware model publishes it in the chip's configuration records.
//
// It only holds the implementation object; every register access goes through
// hamImpl(), fetched anew each time, because the platform may swap the
// implementation (another bus, a reset board) at any moment.
#pragma once
#include "fru/HamImpl.h"
#include "kiv/Attribute.h"
#include "kiv/Entity.h"

namespace Fru {

class KIV_EXPORT Ham : public Kiv::Entity {
 public:
  class NotifieeConst : public Kiv::NotifieeOf<Ham, Kiv::Entity::NotifieeConst> {
   public:
    virtual void onHamImpl() {}
  };
  class Notifiee : public Kiv::MutableNotifieeOf<NotifieeConst> {};

  explicit Ham(Kiv::Name name, Kiv::Ptr<HamImpl> impl = nullptr) : Kiv::Entity(std::move(name)) {
    hamImpl_ = std::move(impl);
  }
  ~Ham() override;

  KIV_ATTRIBUTE(Kiv::Ptr<HamImpl>, hamImpl, HamImpl, 256)
};

}  // namespace Fru
