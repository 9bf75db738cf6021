// Kiv::ReactorSettings: the three settings every reactor carries, switched
// on or off, the deletion mark and the activity its callbacks run on. Every
// reactor has them through NotifieeBase; an owner that observes nothing but
// owns reactors (kiv/ParentReactor.h) takes them from here alone, so that
// the settings can be passed down to its children like a reactor's.
#pragma once
#include "kiv/ActivityConfig.h"
#include "kiv/Ptr.h"

namespace Kiv {

class ReactorSettings : public PtrInterface {
 public:
  bool hasNotificationActive() const { return active_; }
  virtual void hasNotificationActiveIs(bool active) { active_ = active; }

  // The deletion mark: a marked reactor's callbacks do not run.
  bool kivZombieReactors() const { return zombie_; }
  virtual void kivDoZombieReactors(bool on) { zombie_ = on; }

  Ptr<ActivityConfig> kivFwkActivity() const { return activity_; }
  virtual void kivFwkActivityIs(Ptr<ActivityConfig> const& activity) { activity_ = activity; }

 protected:
  ReactorSettings() = default;
  ~ReactorSettings() override = default;

  // Read in place by the notification pass, which must not count.
  Ptr<ActivityConfig> activity_;
  bool active_ = false;
  bool zombie_ = false;
};

}  // namespace Kiv
