/*
 * Hands the status of a completed mount group to handleMountStatus and names this base's two
 * attributes, leaving other ids to Velko::Mounter.
 */
#include "agentbase/CAgent.h"

namespace AgentBase {

CAgent::~CAgent() = default;

void CAgent::doMountsComplete(Velko::MountStatus status, Kiv::Ptr<Velko::EntityManager> const&) {
  handleMountStatus(status);
}

Kiv::String8 CAgent::attributeString(Kiv::AttributeId id) const {
  switch (id) {
    case cellIdAttrId: return "cellId";
    case entityManagerAttrId: return "entityManager";
    default: return Velko::Mounter::attributeString(id);
  }
}

}  // namespace AgentBase
