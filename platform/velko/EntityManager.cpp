/*
 * Keeps entities in a map by path and makes mount groups, which report each request back through
 * mountRecordIs.
 */
#include "velko/EntityManager.h"

#include "kiv/Exception.h"

namespace Velko {

EntityManager::~EntityManager() = default;

Kiv::Ptr<Kiv::Entity> EntityManager::getEntity(Kiv::String8 const& path) const {
  auto it = entities_.find(path);
  return it == entities_.end() ? nullptr : it->second;
}

void EntityManager::entityIs(Kiv::String8 const& path, Kiv::Ptr<Kiv::Entity> const& entity) {
  if (!entity) {
    entities_.erase(path);
    return;
  }
  entities_[path] = entity;
}

Kiv::Ptr<Kiv::Entity> EntityManager::entityDel(Kiv::String8 const& path) {
  auto it = entities_.find(path);
  if (it == entities_.end()) return nullptr;
  // Moved out before the erase, which destroys the map's own pointer.
  Kiv::Ptr<Kiv::Entity> removed = std::move(it->second);
  entities_.erase(it);
  return removed;
}

Kiv::Ptr<MountGroup> EntityManager::getMountGroup(Kiv::Ptr<Mounter> const& mounter) {
  if (!mounter) Kiv::throwRangeException("null mounter");
  // The group takes a counted pointer to this manager and so keeps it alive until delivery.
  return {new MountGroup(Kiv::Ptr<EntityManager>(this), mounter)};
}

void EntityManager::mountRecordIs(MountRecord const& record) {
  mountRecords_.push_back(record);
  // Called after logging, so the observer already finds the record in mountRecords().
  if (mountObserver_) mountObserver_(record);
}

}  // namespace Velko
