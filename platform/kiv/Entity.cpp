/*
 * Stores an entity's parent and tells registered reactors about it, and maps the framework's own
 * attribute ids to names.
 */
#include "kiv/Entity.h"

namespace Kiv {

void Entity::parentIs(Entity* parent) {
  parent_ = parent;
  // Sent even when the parent is unchanged.
  notify(kParentAttr, &NotifieeConst::onParent);
}

String8 Entity::attributeString(AttributeId id) const {
  switch (id) {
    case kNameAttr: return "name";
    case kParentAttrIdAttr: return "parentAttrId";
    case kParentAttr: return "parent";
    case kVersionAttr: return "version";
    case kZeroReferencesAttr: return "zeroReferences";
    default: return "";
  }
}

}  // namespace Kiv
