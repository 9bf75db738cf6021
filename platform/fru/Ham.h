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

  // One register access through the implementation object, fetched anew for
  // this very access and held for its length. Without an implementation (a
  // board being swapped) the access is refused like a failed one: false, and
  // a read leaves the buffer as it was.
  bool auxWrite(U32 offset, U8 value) const;
  bool byteRead(U32 offset, U8* buffer) const;
  bool byteWrite(U32 offset, U8 value) const;
};

}  // namespace Fru
