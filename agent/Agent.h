// Sb820::Agent: the object through which the host's agent runner runs this
// plug-in, created by type name ("Sb820::Agent", factory agentFactory). It
// mounts the records the plug-in reads and writes, and once they are there it
// has the implementation root (`impl`, an Sb820::Sb820Agent) create the LED,
// fan and temperature controllers. The agent owns the root, the root owns the
// controllers. Exceptions are not caught here: they go back to the caller of
// the hook. Single activity thread; no locking.
#pragma once
#include "agent/Sb820Agent.h"
#include "agentbase/CAgent.h"
#include "kiv/TypeRegistry.h"

namespace Sb820 {

class KIV_EXPORT Agent : public AgentBase::CAgent {
 public:
  enum : Kiv::AttributeId { kImplAttr = 514 };

  static constexpr char const* kPassiveMountVariable = "PASSIVE_MOUNT_NONCOHAB_TEST_SB820";

  explicit Agent(Kiv::Name name);
  // The destructor detaches and releases the root, which then removes its
  // controllers.

  Kiv::Ptr<Sb820Agent> impl() const { return impl_; }
  // Keeps a root of that name; otherwise detaches the one held and makes a
  // new one. Never null ("null ValidPtr" otherwise).
  Kiv::Ptr<Sb820Agent> implIs(Kiv::Name name);
  // A new root named name, parented to this agent under attribute 514.
  Kiv::Ptr<Sb820Agent> newImpl(Kiv::Name name);
  // Clears impl and detaches the root; returns it (null when there was none).
  Kiv::Ptr<Sb820Agent> implDel();

  // "hardware/cell/<cellId>/sb820/config", the cell number in decimal.
  Kiv::String8 configPath() const;

  // Creates the root (the empty name) and submits one mount group: the chip
  // configuration at configPath() (read), "environment/cooling/status"
  // (write), "environment/temperature/config" (read) and
  // "environment/temperature/status" (write, filtered). Without an entity
  // manager it throws "null ValidPtr" before requesting any mount.
  void doInit() override;
  // Looks the chip configuration up and has the root create or refresh the
  // LED, fan and temperature controllers, in that order; the mount status is
  // not examined. A completion that finds no root makes one first, as doInit
  // would. With no Hardware::Sb820::Sb820Config at the path (nothing there,
  // or another type) it traces "no Hardware::Sb820::Sb820Config at <path>: no
  // controllers created" at level 9 and creates nothing; controllers of an
  // earlier completion stay, and nothing retries on its own. With the
  // environment variable kPassiveMountVariable present (any value, also
  // empty) it does nothing: the mounts stay and no controller is made.
  void doMountsComplete(Velko::MountStatus mountStatus,
                        Kiv::Ptr<Velko::EntityManager> const& mountGroup) override;

  Kiv::String8 attributeString(Kiv::AttributeId id) const override;
  static Kiv::Type const* _fwkType();
  Kiv::Type const* fwkType() const override { return _fwkType(); }
  static void kivInit();

 protected:
  ~Agent() override;

 private:
  Kiv::Ptr<Sb820Agent> impl_;
};

KIV_EXPORT Kiv::Ptr<Agent> agentFactory(Kiv::Name name);

}  // namespace Sb820
