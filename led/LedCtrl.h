// Sb820::LedCtrl: the LED controller (being written: this is the interface the
// implementation root relies on).
#pragma once
#include "hardware/Sb820Config.h"
#include "kiv/ActivityConfig.h"
#include "kiv/Types.h"

namespace Sb820 {

class KIV_EXPORT LedCtrl : public Hardware::Sb820::Sb820Config::NotifieeConst {
 public:
  static Kiv::Ptr<LedCtrl> LedCtrlIs(Kiv::Ptr<Kiv::ActivityConfig> const& kivFwkActivity,
                                     Kiv::Ptr<Hardware::Sb820::Sb820Config const> const& notifier);
  void kivFwkActivityIs(Kiv::Ptr<Kiv::ActivityConfig> const& activity) override;
  void hasNotificationActiveIs(bool active) override;
  void notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& notifier) override;
  Kiv::Ptr<Hardware::Sb820::Sb820Config const> sb820Config() const { return notifier(); }

 protected:
  LedCtrl(Kiv::Ptr<Kiv::ActivityConfig> const& kivFwkActivity,
          Kiv::Ptr<Hardware::Sb820::Sb820Config const> const& notifier);
};

}  // namespace Sb820
