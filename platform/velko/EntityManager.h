// Velko::EntityManager: the agent's connection to the state database, as a
// stand-in that holds entities by path.
//
// The host (the simulator, a test) puts the entities in place with entityIs;
// mounting does not create them. What a mount group's completion reports is
// set with mountStatusIs (success unless told otherwise). Every mount request
// is logged in the order made (mountRecords) and handed to the mount observer
// at the same moment; every doClose is logged too (closeRecords).
#pragma once
#include <functional>
#include <map>
#include <vector>

#include "kiv/Entity.h"
#include "velko/MountGroup.h"
#include "velko/MountRecord.h"
#include "velko/Mounter.h"

namespace Velko {

class KIV_EXPORT EntityManager : public Kiv::Entity {
 public:
  using MountObserver = std::function<void(MountRecord const&)>;

  explicit EntityManager(Kiv::Name name = "entityManager") : Kiv::Entity(std::move(name)) {}

  // Null when nothing is at path.
  Kiv::Ptr<Kiv::Entity> getEntity(Kiv::String8 const& path) const;
  void entityIs(Kiv::String8 const& path, Kiv::Ptr<Kiv::Entity> const& entity);  // null removes
  Kiv::Ptr<Kiv::Entity> entityDel(Kiv::String8 const& path);
  std::map<Kiv::String8, Kiv::Ptr<Kiv::Entity>> const& entities() const { return entities_; }

  // A new, open group whose completion goes to mounter (not null).
  Kiv::Ptr<MountGroup> getMountGroup(Kiv::Ptr<Mounter> const& mounter);

  MountStatus mountStatus() const { return mountStatus_; }
  void mountStatusIs(MountStatus status) { mountStatus_ = status; }

  std::vector<MountRecord> const& mountRecords() const { return mountRecords_; }
  std::vector<CloseRecord> const& closeRecords() const { return closeRecords_; }
  void mountObserverIs(MountObserver observer) { mountObserver_ = std::move(observer); }

 protected:
  ~EntityManager() override;

 private:
  friend class MountGroup;
  void mountRecordIs(MountRecord const& record);
  void closeRecordIs(CloseRecord const& record) { closeRecords_.push_back(record); }

  std::map<Kiv::String8, Kiv::Ptr<Kiv::Entity>> entities_;
  MountStatus mountStatus_ = MountStatus::success;
  std::vector<MountRecord> mountRecords_;
  std::vector<CloseRecord> closeRecords_;
  MountObserver mountObserver_;
};

}  // namespace Velko
