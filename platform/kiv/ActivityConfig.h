// Kiv::ActivityConfig names the activity that runs a reactor. Null means the
// framework's default activity. A reactor notified while another activity is
// running defers the notification to its own (see NotifieeBase::kivOnAttribute).
#pragma once
#include "kiv/Ptr.h"
#include "kiv/String8.h"

namespace Kiv {

class ActivityConfig : public PtrInterface {
 public:
  explicit ActivityConfig(Name name) : name_(std::move(name)) {}
  Name const& name() const { return name_; }

 private:
  Name name_;
};

}  // namespace Kiv
