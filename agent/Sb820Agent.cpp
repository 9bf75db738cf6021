// Sb820::Sb820Agent: the controller attributes and their reflection (see Sb820Agent.h).
#include "agent/Sb820Agent.h"

#include <utility>

#include "kiv/Exception.h"

namespace Sb820 {

namespace {

// The controller attribute operations never hand out null.
template <class C>
Kiv::Ptr<C> validPtr(Kiv::Ptr<C> const& p) {
  // In controllerIs this check comes before the slot is written, so a builder that returns null
  // leaves the old controller in place.
  if (!p) Kiv::throwRangeException("null ValidPtr");
  return p;
}

}  // namespace

Sb820Agent::Sb820Agent(Kiv::Name name) : Kiv::Entity(std::move(name)) {}

// Removing each controller by hand gives observers a pass for each one held and fixes the order.
// Left to the members' own destruction, the order would be the reverse: temperature, fan, LED.
Sb820Agent::~Sb820Agent() {
  ledCtrlDel();
  fanCtrlDel();
  tempCtrlDel();
  // The entity base releases the observer list.
}

// One path serves all three attributes: update the held controller and keep it if allowed,
// otherwise build a new one, swap it in, switch the old one off, run the observer pass and switch
// the new one on. The slot is a reference to the member itself, so it shows changes that outside
// code makes during any of these steps.
template <class C, class KeepIfSame, class Make>
Kiv::Ptr<C> Sb820Agent::controllerIs(Kiv::Ptr<C>& slot, Kiv::AttributeId id, Callback callback,
                                     KeepIfSame&& keepIfSame, Make&& make) {
  // Held locally: updating the controller may run outside code that changes
  // the slot.
  if (Kiv::Ptr<C> const held = slot) {
    // keepIfSame updates the controller before it answers, so even one about to be replaced has
    // already been moved. A kept controller causes no observer pass. The slot is read again
    // because the update may have changed it; if it is empty now, this throws.
    if (keepIfSame(*held)) return validPtr(slot);
  }
  // Built while the old controller is still in the slot, so an exception from the builder changes
  // neither the slot nor the old controller's switch.
  Kiv::Ptr<C> const made = validPtr(make());
  // Takes whatever the slot holds at this moment, which need not be the controller tested above,
  // so one put there meanwhile is switched off as well.
  if (Kiv::Ptr<C> const previous = std::exchange(slot, made)) {
    // Released here, and it goes away with its last reference; switched off
    // first so that, should anyone else still hold it, it cannot go on
    // driving the chip beside its successor.
    previous->hasNotificationActiveIs(false);
  }
  // During this pass observers find the new controller in the slot, not yet switched on, while the
  // old one is already off.
  notify(id, callback);
  // An observer may have removed or replaced the new controller during the
  // pass; a controller the root no longer holds stays switched off.
  if (slot == made) made->hasNotificationActiveIs(true);
  // Returns the slot, not the controller built here: if an observer put in another one, the caller
  // gets that one, and if an observer removed it, the call throws.
  return validPtr(slot);
}

template <class C>
Kiv::Ptr<C> Sb820Agent::controllerDel(Kiv::Ptr<C>& slot, Kiv::AttributeId id, Callback callback) {
  // An empty slot ends the call without a pass, so removing twice notifies once.
  if (!slot) return nullptr;
  Kiv::Ptr<C> removed = std::exchange(slot, nullptr);
  // Observers already see an empty slot, while the local pointer keeps the removed controller
  // alive and still switched on until the pass ends. A controller that an observer installs now
  // stays in the slot.
  notify(id, callback);
  removed->hasNotificationActiveIs(false);
  return removed;
}

Kiv::Ptr<LedCtrl> Sb820Agent::ledCtrlIs(Kiv::Ptr<Kiv::ActivityConfig> const& kivFwkActivity,
                                        Kiv::Ptr<Hardware::Sb820::Sb820Config const> const& notifier) {
  // The lambdas borrow the arguments by reference, which works because controllerIs calls them
  // before it returns and does not store them. As the first one always answers true, the second
  // runs only when the slot was empty.
  return controllerIs(
      ledCtrl_, kLedCtrlAttr, &NotifieeConst::onLedCtrl,
      [&](LedCtrl& held) {
        held.kivFwkActivityIs(kivFwkActivity);
        held.notifierIs(notifier);
        return true;
      },
      [&] { return newLedCtrl(kivFwkActivity, notifier); });
}

Kiv::Ptr<FanCtrl> Sb820Agent::fanCtrlIs(Kiv::Ptr<Kiv::ActivityConfig> const& kivFwkActivity,
                                        Kiv::Ptr<Hardware::Sb820::FanController const> const& notifier,
                                        Kiv::Ptr<Hardware::Sb820::Sb820Config const> const& sb820Config) {
  return controllerIs(
      fanCtrl_, kFanCtrlAttr, &NotifieeConst::onFanCtrl,
      [&](FanCtrl& held) {
        held.kivFwkActivityIs(kivFwkActivity);
        held.notifierIs(notifier);
        // Compares object identity, not content: another configuration object with equal values
        // still leads to a new fan controller.
        return held.sb820Config() == sb820Config;
      },
      [&] { return newFanCtrl(kivFwkActivity, notifier, sb820Config); });
}

Kiv::Ptr<TempCtrl> Sb820Agent::tempCtrlIs(Kiv::Ptr<Kiv::ActivityConfig> const& kivFwkActivity,
                                          Kiv::Ptr<Hardware::Sb820::Sb820Config> const& sb820Config) {
  return controllerIs(
      tempCtrl_, kTempCtrlAttr, &NotifieeConst::onTempCtrl,
      [&](TempCtrl& held) {
        held.kivFwkActivityIs(kivFwkActivity);
        // The configuration is fixed for the controller's life as far as the root is concerned: a
        // different object means a new controller, not a re-binding as for the LED.
        return held.sb820Config() == sb820Config;
      },
      [&] { return newTempCtrl(kivFwkActivity, sb820Config); });
}

Kiv::Ptr<LedCtrl> Sb820Agent::ledCtrlDel() {
  return controllerDel(ledCtrl_, kLedCtrlAttr, &NotifieeConst::onLedCtrl);
}

Kiv::Ptr<FanCtrl> Sb820Agent::fanCtrlDel() {
  return controllerDel(fanCtrl_, kFanCtrlAttr, &NotifieeConst::onFanCtrl);
}

Kiv::Ptr<TempCtrl> Sb820Agent::tempCtrlDel() {
  return controllerDel(tempCtrl_, kTempCtrlAttr, &NotifieeConst::onTempCtrl);
}

Kiv::Ptr<LedCtrl> Sb820Agent::newLedCtrl(Kiv::Ptr<Kiv::ActivityConfig> const& kivFwkActivity,
                                         Kiv::Ptr<Hardware::Sb820::Sb820Config const> const& notifier) const {
  return LedCtrl::LedCtrlIs(kivFwkActivity, notifier);
}

Kiv::Ptr<FanCtrl> Sb820Agent::newFanCtrl(
    Kiv::Ptr<Kiv::ActivityConfig> const& kivFwkActivity,
    Kiv::Ptr<Hardware::Sb820::FanController const> const& notifier,
    Kiv::Ptr<Hardware::Sb820::Sb820Config const> const& sb820Config) const {
  return FanCtrl::FanCtrlIs(kivFwkActivity, notifier, sb820Config);
}

Kiv::Ptr<TempCtrl> Sb820Agent::newTempCtrl(Kiv::Ptr<Kiv::ActivityConfig> const& kivFwkActivity,
                                           Kiv::Ptr<Hardware::Sb820::Sb820Config> const& sb820Config) const {
  return TempCtrl::TempCtrlIs(kivFwkActivity, sb820Config);
}

void Sb820Agent::zeroReferencesIs(bool zero) {
  // A call with false does nothing, and neither value touches the controllers.
  if (zero) notify(kZeroReferencesAttr, &Kiv::Entity::NotifieeConst::onZeroReferences);
}

Kiv::String8 Sb820Agent::attributeString(Kiv::AttributeId id) const {
  switch (id) {
    case kLedCtrlAttr: return "ledCtrl";
    case kFanCtrlAttr: return "fanCtrl";
    case kTempCtrlAttr: return "tempCtrl";
    // Ids outside 258 to 260 belong to the base, which names them.
    default: return Kiv::Entity::attributeString(id);
  }
}

Kiv::Type const* Sb820Agent::_fwkType() {
  // The static makes the registry look-up happen once; later calls return the same pointer.
  static Kiv::Type const* const type = Kiv::typeRegistry().typeIs("Sb820::Sb820Agent");
  return type;
}

namespace {

// A controller attribute, described with the arguments its controller is
// built from; it reads as its type's name, or "null" while empty.
template <class Get>
Kiv::AttributeInfo controllerAttribute(Kiv::String8 const& name, Kiv::AttributeId id,
                                       Kiv::String8 const& type, Kiv::String8 const& arguments, Get get) {
  Kiv::AttributeInfo info = Kiv::describedAttribute(name, id, type, arguments);
  // The getter and the type name are captured by value because the stored reader outlives this
  // call and its reference parameters.
  info.read = [get, type](Kiv::PtrInterface const& o, Kiv::String8 const&) -> Kiv::String8 {
    return get(dynamic_cast<Sb820Agent const&>(o)) ? type : Kiv::String8("null");
  };
  return info;
}

}  // namespace

void Sb820Agent::kivInit() {
  auto* type = Kiv::typeRegistry().typeIs("Sb820::Sb820Agent");
  type->descriptionIs("Sb820", "Kiv::Entity", Kiv::TypeKind::entity);
  type->attributeIs(
      controllerAttribute("ledCtrl", kLedCtrlAttr, "Sb820::LedCtrl",
                          "kivFwkActivity: Kiv::ActivityConfig, notifier: Hardware::Sb820::Sb820Config",
                          [](Sb820Agent const& r) { return r.ledCtrl(); }));
  type->attributeIs(controllerAttribute("fanCtrl", kFanCtrlAttr, "Sb820::FanCtrl",
                                        "kivFwkActivity: Kiv::ActivityConfig, "
                                        "notifier: Hardware::Sb820::FanController, "
                                        "sb820Config: Hardware::Sb820::Sb820Config",
                                        [](Sb820Agent const& r) { return r.fanCtrl(); }));
  type->attributeIs(
      controllerAttribute("tempCtrl", kTempCtrlAttr, "Sb820::TempCtrl",
                          "kivFwkActivity: Kiv::ActivityConfig, sb820Config: Hardware::Sb820::Sb820Config",
                          [](Sb820Agent const& r) { return r.tempCtrl(); }));
  // The host's directory is not used: the agent places its root itself.
  type->entityFactoryIs(
      [](Kiv::Name const& name, Kiv::Dir*) -> Kiv::Ptr<Kiv::Entity> { return sb820AgentFactory(name); });
}

// The root comes back without a parent; Agent::newImpl makes its own root and sets the link
// itself.
Kiv::Ptr<Sb820Agent> sb820AgentFactory(Kiv::Name name) { return Kiv::make<Sb820Agent>(std::move(name)); }

}  // namespace Sb820
