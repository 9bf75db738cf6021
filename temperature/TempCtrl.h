// Sb820::TempCtrl: the temperature controller (being written: this is the
// interface the implementation root relies on).
#pragma once
#include "hardware/Sb820Config.h"
#include "kiv/ActivityConfig.h"
#include "kiv/Types.h"

namespace Sb820 {

class KIV_EXPORT TempCtrl : public Kiv::PtrInterface {
 public:
  static Kiv::Ptr<TempCtrl> TempCtrlIs(Kiv::Ptr<Kiv::ActivityConfig> const& kivFwkActivity,
                                       Kiv::Ptr<Hardware::Sb820::Sb820Config> const& sb820Config);
  virtual void kivFwkActivityIs(Kiv::Ptr<Kiv::ActivityConfig> const& activity);
  virtual void hasNotificationActiveIs(bool active);
  // The chip configuration the controller's configuration reactor is bound to (null when none).
  Kiv::Ptr<Hardware::Sb820::Sb820Config> sb820Config() const;

 protected:
  TempCtrl(Kiv::Ptr<Kiv::ActivityConfig> const& kivFwkActivity,
           Kiv::Ptr<Hardware::Sb820::Sb820Config> const& sb820Config);
};

}  // namespace Sb820
