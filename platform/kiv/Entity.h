// Kiv::Entity: a named, observable framework object with numbered attributes.
//
// The parent is a plain pointer: a parent owns its children, never the other
// way round. Attribute ids 1 to 255 belong to the framework's bases; a type's
// own attributes start at 256.
#pragma once
#include "kiv/Notifiee.h"
#include "kiv/String8.h"
#include "kiv/Types.h"

namespace Kiv {

class Entity : public PtrInterface, public Notifier {
 public:
  enum : AttributeId {
    kNameAttr = 1,
    kParentAttrIdAttr = 2,
    kParentAttr = 3,
    kVersionAttr = 4,
    kZeroReferencesAttr = 5,
    kFirstTypeAttr = 256,
  };

  class NotifieeConst : public NotifieeOf<Entity, NotifieeBase> {
   public:
    virtual void onParent() {}
    virtual void onVersion() {}
    virtual void onZeroReferences() {}
  };
  class Notifiee : public MutableNotifieeOf<NotifieeConst> {};

  Name const& name() const { return name_; }
  Entity* parent() const { return parent_; }
  void parentIs(Entity* parent);
  AttributeId parentAttrId() const { return parentAttrId_; }
  void parentAttrIdIs(AttributeId id) { parentAttrId_ = id; }

  // The reflection name of one attribute; "" for an id the type does not have.
  virtual String8 attributeString(AttributeId id) const;

 protected:
  explicit Entity(Name name) : name_(std::move(name)) {}

 private:
  Name name_;
  Entity* parent_ = nullptr;
  AttributeId parentAttrId_ = 0;
};

// A plain directory entity: the environment model's status and configuration
// directories, and the directory argument of a type's newEntity.
class Dir : public Entity {
 public:
  explicit Dir(Name name) : Entity(std::move(name)) {}
};

}  // namespace Kiv
