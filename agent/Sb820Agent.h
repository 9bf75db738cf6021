// Sb820::Sb820Agent: the implementation root, the one entity under the agent
// (its `impl`) that owns the chip's three controllers: the LED controller
// (ledCtrl, 258), the fan controller (fanCtrl, 259) and the temperature
// controller (tempCtrl, 260). It is the plug-in's top floor: the only place
// that creates controllers. Outside observers and reflection follow it through
// its NotifieeConst; the program itself registers none. Removal writes nothing
// to the chip. Single activity thread; no locking.
#pragma once
#include "fan/FanCtrl.h"
#include "hardware/Sb820Config.h"
#include "kiv/ActivityConfig.h"
#include "kiv/Entity.h"
#include "kiv/TypeRegistry.h"
#include "led/LedCtrl.h"
#include "temperature/TempCtrl.h"

namespace Sb820 {

class KIV_EXPORT Sb820Agent : public Kiv::Entity {
 public:
  enum : Kiv::AttributeId {
    kLedCtrlAttr = 258,
    kFanCtrlAttr = 259,
    kTempCtrlAttr = 260,
  };

  // Every change of a controller attribute runs one pass over the registered
  // observers. Their callbacks may register, unregister or drop observers (the
  // pass goes over a snapshot and skips one dropped meanwhile); what one
  // throws goes to its onNotificationException with the attribute id, and
  // the pass goes on and the change stands.
  class NotifieeConst : public Kiv::NotifieeOf<Sb820Agent, Kiv::Entity::NotifieeConst> {
   public:
    virtual void onLedCtrl() {}
    virtual void onFanCtrl() {}
    virtual void onTempCtrl() {}
  };
  class Notifiee : public Kiv::MutableNotifieeOf<NotifieeConst> {};

  explicit Sb820Agent(Kiv::Name name);

  Kiv::Ptr<LedCtrl> ledCtrl() const { return ledCtrl_; }
  Kiv::Ptr<FanCtrl> fanCtrl() const { return fanCtrl_; }
  Kiv::Ptr<TempCtrl> tempCtrl() const { return tempCtrl_; }

  // Each ...Is operation creates the controller, or keeps and re-points the
  // one it has, or replaces it (the rule at each operation). A replaced
  // controller is switched off before the pass and released, so that a copy
  // held elsewhere cannot go on driving the chip beside its successor. After
  // the pass the new controller is switched on only if the root still holds
  // it: one that an observer removed or replaced meanwhile stays off. They
  // return the controller held at their end, never null ("null ValidPtr"
  // otherwise).
  //
  // An existing LED controller is always kept: it is moved to the activity
  // and re-bound to the configuration given.
  Kiv::Ptr<LedCtrl> ledCtrlIs(Kiv::Ptr<Kiv::ActivityConfig> const& kivFwkActivity,
                              Kiv::Ptr<Hardware::Sb820::Sb820Config const> const& notifier);
  // An existing fan controller is moved to the activity and re-bound to the
  // fan-controller record, then kept if it watches the same chip
  // configuration (both null counts as the same) and replaced otherwise.
  Kiv::Ptr<FanCtrl> fanCtrlIs(Kiv::Ptr<Kiv::ActivityConfig> const& kivFwkActivity,
                              Kiv::Ptr<Hardware::Sb820::FanController const> const& notifier,
                              Kiv::Ptr<Hardware::Sb820::Sb820Config const> const& sb820Config);
  // Like the fan controller, without a re-binding.
  Kiv::Ptr<TempCtrl> tempCtrlIs(Kiv::Ptr<Kiv::ActivityConfig> const& kivFwkActivity,
                                Kiv::Ptr<Hardware::Sb820::Sb820Config> const& sb820Config);

  // Each returns the removed controller, switched off after its pass, or null
  // when there was none. The root's destructor removes them in the order LED,
  // fan, temperature.
  Kiv::Ptr<LedCtrl> ledCtrlDel();
  Kiv::Ptr<FanCtrl> fanCtrlDel();
  Kiv::Ptr<TempCtrl> tempCtrlDel();

  // Builders: a new controller through the controller's own creation operation.
  Kiv::Ptr<LedCtrl> newLedCtrl(Kiv::Ptr<Kiv::ActivityConfig> const& kivFwkActivity,
                               Kiv::Ptr<Hardware::Sb820::Sb820Config const> const& notifier) const;
  Kiv::Ptr<FanCtrl> newFanCtrl(Kiv::Ptr<Kiv::ActivityConfig> const& kivFwkActivity,
                               Kiv::Ptr<Hardware::Sb820::FanController const> const& notifier,
                               Kiv::Ptr<Hardware::Sb820::Sb820Config const> const& sb820Config) const;
  Kiv::Ptr<TempCtrl> newTempCtrl(Kiv::Ptr<Kiv::ActivityConfig> const& kivFwkActivity,
                                 Kiv::Ptr<Hardware::Sb820::Sb820Config> const& sb820Config) const;

  // Tells the registered observers onZeroReferences() (attribute 5 on failure).
  void zeroReferencesIs(bool zero) override;
  static Kiv::Type const* _fwkType();
  Kiv::Type const* fwkType() const override { return _fwkType(); }
  Kiv::String8 attributeString(Kiv::AttributeId id) const override;

  static void kivInit();

 protected:
  ~Sb820Agent() override;

 private:
  using Callback = void (NotifieeConst::*)();
  // The shape the three attributes share; keepIfSame returns true when the
  // held controller, already updated, is to stay.
  template <class C, class KeepIfSame, class Make>
  Kiv::Ptr<C> controllerIs(Kiv::Ptr<C>& slot, Kiv::AttributeId id, Callback callback, KeepIfSame&& keepIfSame,
                           Make&& make);
  template <class C>
  Kiv::Ptr<C> controllerDel(Kiv::Ptr<C>& slot, Kiv::AttributeId id, Callback callback);

  Kiv::Ptr<LedCtrl> ledCtrl_;
  Kiv::Ptr<FanCtrl> fanCtrl_;
  Kiv::Ptr<TempCtrl> tempCtrl_;
};

KIV_EXPORT Kiv::Ptr<Sb820Agent> sb820AgentFactory(Kiv::Name name);

}  // namespace Sb820
