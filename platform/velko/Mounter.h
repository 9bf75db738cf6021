// Velko::Mounter: an entity that asks the state database for mounts and is
// told, through doMountsComplete, when a group of them has completed.
//
// The completion arrives from the activity loop, never inside the call that
// submitted the group, with the entity manager through which the mounted
// entities are reached. Until then the group keeps the mounter alive.
#pragma once
#include "kiv/Entity.h"
#include "velko/MountStatus.h"

namespace Velko {

class EntityManager;

class KIV_EXPORT Mounter : public Kiv::Entity {
 public:
  virtual void doMountsComplete(MountStatus /*status*/, Kiv::Ptr<EntityManager> const& /*mountGroup*/) {}

 protected:
  explicit Mounter(Kiv::Name name) : Kiv::Entity(std::move(name)) {}
  ~Mounter() override;
};

}  // namespace Velko
