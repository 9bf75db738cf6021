// Kiv::OwnerHold<Owner>: a counted reference to a nested reactor's owner for
// the length of a callback. A pass run for the owner may publish, and an
// observer of what it publishes may drop the owner's last outside reference;
// the hold keeps the owner alive until the pass returns, and it goes away
// then. An owner that nothing counts yet (still being built) is not held, as
// taking and dropping its first reference would destroy it; an owner that is
// not counted at all (a plain object) is never held.
#pragma once
#include <type_traits>

#include "kiv/Ptr.h"

namespace Kiv {

template <class Owner>
class OwnerHold {
 public:
  explicit OwnerHold(Owner* owner) {
    if constexpr (std::is_base_of_v<PtrInterface, Owner>) {
      if (owner && owner->references() > 0) held_ = owner;
    } else {
      static_cast<void>(owner);
    }
  }
  OwnerHold(OwnerHold const&) = delete;
  OwnerHold& operator=(OwnerHold const&) = delete;

 private:
  struct Nothing {};
  std::conditional_t<std::is_base_of_v<PtrInterface, Owner>, Ptr<Owner>, Nothing> held_{};
};

}  // namespace Kiv
