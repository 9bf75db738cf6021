// AgentBase::CAgent: the base of every agent that the host's agent runner
// creates from a plug-in.
//
// The runner sets cellId (the board the agent serves) and entityManager (its
// connection to the state database) and then calls doPreInit and doInit. An
// agent does its work from those hooks and from the completions of the mount
// groups it submits (doMountsComplete, which by default hands the status to
// handleMountStatus). doUpdateWarm is the hook a host calls when the agent
// is to refresh a warm standby; this runner never calls it. Every hook
// defaults to doing nothing and runs on the activity thread.
//
// Attribute ids 256 to 511 belong to this base; an agent's own attributes
// start at kFirstAgentAttr.
#pragma once
#include "kiv/Attribute.h"
#include "velko/EntityManager.h"
#include "velko/Mounter.h"

namespace AgentBase {

class KIV_EXPORT CAgent : public Velko::Mounter {
 public:
  static constexpr Kiv::AttributeId kFirstAgentAttr = 512;

  class NotifieeConst : public Kiv::NotifieeOf<CAgent, Kiv::Entity::NotifieeConst> {
   public:
    virtual void onCellId() {}
    virtual void onEntityManager() {}
  };
  class Notifiee : public Kiv::MutableNotifieeOf<NotifieeConst> {};

  KIV_ATTRIBUTE(U16, cellId, CellId, 256, 0)
  KIV_ATTRIBUTE(Kiv::Ptr<Velko::EntityManager>, entityManager, EntityManager, 257)

  virtual void doPreInit() {}
  virtual void doInit() {}
  virtual void handleMountStatus(Velko::MountStatus) {}
  virtual void doUpdateWarm() {}

  void doMountsComplete(Velko::MountStatus status, Kiv::Ptr<Velko::EntityManager> const& mountGroup) override;
  Kiv::String8 attributeString(Kiv::AttributeId id) const override;

 protected:
  explicit CAgent(Kiv::Name name) : Velko::Mounter(std::move(name)) {}
  ~CAgent() override;
};

}  // namespace AgentBase
