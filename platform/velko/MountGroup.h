// Velko::MountGroup: a batch of mount requests that completes as one.
//
// Made by EntityManager::getMountGroup(mounter). doMount and doFilteredMount
// add requests (the entity manager logs each one at once, in order); doClose
// submits the group. The completion is then posted to the activity loop,
// which calls mounter->doMountsComplete(status, entityManager) on a later
// turn, never inside doClose: a mounter may therefore close a group from its
// own start hook and rely on the hook having returned first. The group holds
// the mounter and the entity manager by counted pointer until it has
// delivered, and lets go of both afterwards. A closed group takes no more
// requests and cannot be closed again (RangeException).
#pragma once
#include <vector>

#include "kiv/Ptr.h"
#include "velko/Mount.h"
#include "velko/MountFilter.h"
#include "velko/MountStatus.h"

namespace Velko {

class EntityManager;
class Mounter;

class KIV_EXPORT MountGroup : public Kiv::PtrInterface {
 public:
  enum class State : U8 { open, closed, delivered };

  void doMount(Mount const& mount);
  void doFilteredMount(Mount const& mount, Kiv::Ptr<Kiv::MountFilter> const& filter);
  // flag, label and timeout are logged for inspection (EntityManager::
  // closeRecords); this stand-in completes every group on the next turn of
  // the loop whatever they say.
  void doClose(bool flag, Kiv::String8 const& label, double timeout);

  State state() const { return state_; }
  std::vector<Mount> const& mounts() const { return mounts_; }

 protected:
  ~MountGroup() override;

 private:
  friend class EntityManager;
  MountGroup(Kiv::Ptr<EntityManager> manager, Kiv::Ptr<Mounter> mounter);
  void requireOpen(char const* operation) const;
  void deliver();

  Kiv::Ptr<EntityManager> manager_;
  Kiv::Ptr<Mounter> mounter_;
  std::vector<Mount> mounts_;
  State state_ = State::open;
};

}  // namespace Velko
