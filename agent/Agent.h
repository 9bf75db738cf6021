// Sb820::Agent: the object through which the host's agent runner runs this
// plug-in, created by type name ("Sb820::Agent", factory agentFactory).
//
// doInit creates the implementation root (`impl`, an Sb820::Sb820Agent with
// the empty name) and submits one mount group: the chip configuration
// "hardware/cell/<cellId>/sb820/config" (read), "environment/cooling/status"
// (write), "environment/temperature/config" (read) and
// "environment/temperature/status" (write, filtered). When the group has
// completed, doMountsComplete looks the chip configuration up and has the
// root create or refresh the LED, fan and temperature controllers, in that
// order; the mount status is not examined. With the environment variable
// PASSIVE_MOUNT_NONCOHAB_TEST_SB820 present (any value, also empty) it does
// nothing: the mounts stay and no controller is made.
//
// When no Hardware::Sb820::Sb820Config is at the configuration path (nothing
// there, or an entity of another type), doMountsComplete traces "no
// Hardware::Sb820::Sb820Config at <path>: no controllers created" at level 9
// and creates nothing; controllers made by an earlier completion stay as they
// are. Nothing retries on its own: the next doMountsComplete (the group of a
// later doInit, say) looks the configuration up again. A completion that
// finds no root (one delivered without doInit) makes the root first, as
// doInit would. doInit without an entity manager throws "null ValidPtr"
// before requesting any mount.
//
// The agent owns the root; the root owns the controllers. The destructor
// detaches and releases the root, which then removes its controllers.
// Exceptions are not caught here: they go back to the caller of the hook.
// Single activity thread; no locking.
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

  void doInit() override;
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
