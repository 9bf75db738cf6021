// Kiv::MountFilter: what a filtered mount lets through from the mounted
// entity: a filter type and attribute filters (attribute name to value).
//
// Built with Kiv::mountFilterFactory(); the caller fills it in and hands it
// to Velko::MountGroup::doFilteredMount, which reads it at once. A new filter
// has no type yet: filterType() is kNoFilterType until filterTypeIs is called.
#pragma once
#include <map>

#include "kiv/Ptr.h"
#include "kiv/String8.h"
#include "kiv/Types.h"

namespace Kiv {

class KIV_EXPORT MountFilter : public PtrInterface {
 public:
  static constexpr U32 kNoFilterType = 0xFFFFFFFF;

  U32 filterType() const { return filterType_; }
  void filterTypeIs(U32 type) { filterType_ = type; }

  std::map<String8, String8> const& attributeFilters() const { return attributeFilters_; }
  void attributeFilterIs(String8 const& attribute, String8 const& value) {
    attributeFilters_[attribute] = value;
  }
  void attributeFilterDel(String8 const& attribute) { attributeFilters_.erase(attribute); }

 protected:
  friend Ptr<MountFilter> mountFilterFactory();
  MountFilter() = default;
  ~MountFilter() override;

 private:
  U32 filterType_ = kNoFilterType;
  std::map<String8, String8> attributeFilters_;
};

// A new, empty filter.
KIV_EXPORT Ptr<MountFilter> mountFilterFactory();

}  // namespace Kiv
