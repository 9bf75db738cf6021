// Sb820::FanCtrl: the fan controller (being written: this is the interface the
// implementation root relies on).
#pragma once
#include "hardware/Sb820Config.h"
#include "kiv/ActivityConfig.h"
#include "kiv/Types.h"

namespace Sb820 {

class KIV_EXPORT FanCtrl : public Hardware::Sb820::FanController::NotifieeConst {
 public:
  static Kiv::Ptr<FanCtrl> FanCtrlIs(Kiv::Ptr<Kiv::ActivityConfig> const& kivFwkActivity,
                                     Kiv::Ptr<Hardware::Sb820::FanController const> const& notifier,
                                     Kiv::Ptr<Hardware::Sb820::Sb820Config const> const& sb820Config);
  void kivFwkActivityIs(Kiv::Ptr<Kiv::ActivityConfig> const& activity) override;
  void hasNotificationActiveIs(bool active) override;
  void notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& notifier) override;
  // The chip configuration watched for the operational mode (null when none).
  Kiv::Ptr<Hardware::Sb820::Sb820Config const> sb820Config() const;

 protected:
  FanCtrl(Kiv::Ptr<Kiv::ActivityConfig> const& kivFwkActivity,
          Kiv::Ptr<Hardware::Sb820::FanController const> const& notifier,
          Kiv::Ptr<Hardware::Sb820::Sb820Config const> const& sb820Config);
};

}  // namespace Sb820
