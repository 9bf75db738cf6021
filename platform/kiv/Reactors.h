// The nested reactor, its slot and the clock reactor: the reactor shapes
// every controller repeats, carried once. Keyed reactor maps and their
// synchronisation are in kiv/ReactorMap.h; owners that pass the reactor-wide
// settings to their children in kiv/ParentReactor.h.
#pragma once
#include <functional>
#include <utility>

#include "kiv/Clock.h"
#include "kiv/Notifiee.h"
#include "kiv/OwnerHold.h"

namespace Kiv {

// A reactor owned by another object, with the owner's activity and a plain
// back-pointer to it (cleared when detached). Its callbacks run an owner
// handler, with the owner held for the length of the call (Kiv::OwnerHold),
// unless the framework defers them, the reactor is marked for deletion, or it
// has been detached.
template <class Owner, class Base>
class NestedReactor : public Base {
 public:
  Owner* owner() const { return owner_; }
  void ownerIs(Owner* owner) { owner_ = owner; }

 protected:
  NestedReactor(Ptr<ActivityConfig> const& activity, Owner* owner) : owner_(owner) {
    this->kivFwkActivityIs(activity);
  }

  // For a delivered callback of attribute id: runs the handler on the owner,
  // held until it returns. A handler is a member of Owner taking nothing, or
  // anything callable with an Owner&.
  template <class Handler>
  void runOwner(AttributeId id, Handler&& handler) {
    if (this->kivSkipCallback(id) || !owner_) return;
    OwnerHold<Owner> const hold(owner_);
    std::invoke(std::forward<Handler>(handler), *owner_);
  }

  // Binds like the base; a change to a non-null notifier runs the handler.
  template <class Handler>
  void bindAndRun(Ptr<PtrInterface const> const& notifier, Handler handler) {
    PtrInterface const* const before = this->notifierBase();
    Base::notifierIs(notifier);
    if (this->notifierBase() && this->notifierBase() != before && !this->kivZombieReactors() && owner_) {
      (owner_->*handler)();
    }
  }

 private:
  Owner* owner_;
};

// Marks a reactor for deletion, detaches it from its owner and switches it off.
template <class R>
void retireReactor(R& reactor) {
  reactor.kivDoZombieReactors(true);
  reactor.ownerIs(nullptr);
  reactor.hasNotificationActiveIs(false);
}

// An owned nested-reactor attribute. Null removes the reactor (marked,
// detached, switched off, released); the same notifier keeps it; another
// notifier re-binds it; none builds a new one.
template <class R>
Ptr<R> reactorSlotDel(Ptr<R>& slot) {
  Ptr<R> removed = std::exchange(slot, nullptr);
  if (removed) retireReactor(*removed);
  return removed;
}

// make() builds the reactor bound to notifier, with its owner, switched on.
template <class R, class N, class Make>
Ptr<R> reactorSlotIs(Ptr<R>& slot, Ptr<N> const& notifier, bool ownerMarked, Make&& make) {
  if (!notifier) {
    reactorSlotDel(slot);
    return nullptr;
  }
  if (!slot) {
    slot = make();
    slot->kivDoZombieReactors(ownerMarked);
    return slot;
  }
  // The mark first: a re-binding runs the owner's handler only for a live owner.
  slot->kivDoZombieReactors(ownerMarked);
  if (slot->notifierBase() != notifier.ptr()) slot->notifierIs(notifier);
  return slot;
}

// A clock reactor that runs one owner handler on onTime() and when an
// existing reactor is re-bound to another clock. The binding made at
// construction runs nothing: a new clock reactor is built while its owner is
// still setting itself up, and arms itself only when asked (armIn, armAt).
template <class Owner>
class ClockReactor : public NestedReactor<Owner, Clock::NotifieeConst> {
 public:
  using Handler = void (Owner::*)();
  ClockReactor(Ptr<ActivityConfig> const& activity, Owner* owner, Handler handler,
               Ptr<Clock const> const& clock)
      : NestedReactor<Owner, Clock::NotifieeConst>(activity, owner), handler_(handler) {
    this->hasNotificationActiveIs(true);
    Clock::NotifieeConst::notifierIs(clock);
  }
  void onTime() override { this->runOwner(Clock::kTimeAttr, handler_); }
  void notifierIs(Ptr<PtrInterface const> const& clock) override { this->bindAndRun(clock, handler_); }

 private:
  Handler handler_;
};

}  // namespace Kiv
