#include "velko/MountGroup.h"

#include "kiv/ActivityManager.h"
#include "kiv/Exception.h"
#include "velko/EntityManager.h"

namespace Velko {

MountGroup::MountGroup(Kiv::Ptr<EntityManager> manager, Kiv::Ptr<Mounter> mounter)
    : manager_(std::move(manager)), mounter_(std::move(mounter)) {}

MountGroup::~MountGroup() = default;

void MountGroup::requireOpen(char const* operation) const {
  if (state_ != State::open) Kiv::throwRangeException(Kiv::String8(operation) + " on a closed mount group");
}

void MountGroup::doMount(Mount const& mount) {
  requireOpen("doMount");
  mounts_.push_back(mount);
  manager_->mountRecordIs(
      {mount.path, mount.typeName, mount.mode, false, std::nullopt, mount.flag, mount.attributeFilters, {}});
}

void MountGroup::doFilteredMount(Mount const& mount, Kiv::Ptr<Kiv::MountFilter> const& filter) {
  requireOpen("doFilteredMount");
  if (!filter) Kiv::throwRangeException("null mount filter");
  mounts_.push_back(mount);
  manager_->mountRecordIs({mount.path, mount.typeName, mount.mode, true, filter->filterType(), mount.flag,
                           mount.attributeFilters, filter->attributeFilters()});
}

void MountGroup::doClose(bool flag, Kiv::String8 const& label, double timeout) {
  requireOpen("doClose");
  state_ = State::closed;
  manager_->closeRecordIs({flag, label, timeout, mounts_.size()});
  // The task holds the group, and through it the mounter, until it has run.
  Kiv::activityManager()->taskIs([self = Kiv::Ptr<MountGroup>(this)] { self->deliver(); });
}

void MountGroup::deliver() {
  state_ = State::delivered;
  // Let go of both before the call: the mounter may drop its last other
  // reference to itself or to the manager from inside doMountsComplete.
  Kiv::Ptr<Mounter> const mounter = std::move(mounter_);
  Kiv::Ptr<EntityManager> const manager = std::move(manager_);
  mounter->doMountsComplete(manager->mountStatus(), manager);
}

}  // namespace Velko
