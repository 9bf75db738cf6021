// Sb820::SpeedController: the closed-loop speed controller of one fan of the
// chip, a FanDriver::TachSpeedControllerBase whose tach counter runs on the
// chip's 22700 Hz tach clock.
//
// Each fan's set-up (Sb820::FanCtrl::KivHwConfig) makes exactly one, named
// "speedCtrlr", from the fan's maxRpm and tach pulses per revolution, and
// holds it through its KivSpeedController reactor. The fan code only sets the
// target (doSetTargetFanSpeed), hands over each tach count (handleTach) and
// reads the measured speed (fanSpeed) and the duty (pwm); the gains, limits
// and the law are the base's, with the base's defaults. Activity thread only.
#pragma once
#include "fandriver/TachSpeedControllerBase.h"
#include "kiv/Types.h"
#include "units/Rpm.h"

namespace Sb820 {

class KIV_EXPORT SpeedController : public FanDriver::TachSpeedControllerBase {
 public:
  // The chip's tach counter clock, in Hz.
  static constexpr U32 kTachClockHz = 22700;

  class NotifieeConst
      : public Kiv::NotifieeOf<SpeedController, FanDriver::TachSpeedControllerBase::NotifieeConst> {};
  class Notifiee : public Kiv::MutableNotifieeOf<NotifieeConst> {};

  SpeedController(Kiv::Name name, Units::Rpm const& maxRpm, U8 tachPulsesPerRevolution);

  Kiv::String8 attributeString(Kiv::AttributeId id) const override;

  static Kiv::Type const* _fwkType();
  Kiv::Type const* fwkType() const override { return _fwkType(); }
  // Describes "Sb820::SpeedController" to the framework: the base's
  // attributes, the constructor arguments and the factory.
  static void kivInit();

 protected:
  ~SpeedController() override;
};

KIV_EXPORT Kiv::Ptr<SpeedController> speedControllerFactory(Kiv::Name name, Units::Rpm const& maxRpm,
                                                            U8 tachPulsesPerRevolution);

}  // namespace Sb820
