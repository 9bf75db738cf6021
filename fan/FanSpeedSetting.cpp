// Sb820::FanCtrl::KivHwConfig: the fan's speed setting. The request becomes
// the speed controller's target, and after every poll the controller's duty
// goes to the PWM register.
#include <cmath>

#include "common/AgentTrace.h"
#include "fan/KivHwConfig.h"
#include "hal/FanBlock.h"

namespace Sb820 {

using KivHwConfig = FanCtrl::KivHwConfig;

namespace {

constexpr U8 kFullSpeed = 100;
// Below this the fans cannot be trusted to keep turning: such a request runs
// the fan at full speed instead.
constexpr int kMinimumSpeed = 30;

// The speed controller takes its target as a byte; the speed controller
// itself holds any target above 100 at 100. A whole request s (truncated
// toward zero) below 30 runs the fan at full speed; s from 30 to 255 is the
// target as it is; larger requests are held at 255 rather than wrapped to a
// low byte, and a request that is not a number runs the fan at full speed.
U8 targetFor(double wholeRequest) {
  if (std::isnan(wholeRequest) || wholeRequest < kMinimumSpeed) return kFullSpeed;
  if (wholeRequest > 255.0) return 255;
  return static_cast<U8>(wholeRequest);
}

}  // namespace

void KivHwConfig::handleSpeed() {
  if (!initialized()) return;
  // The request record keeps a request made in diagnostics; the resume
  // applies it.
  if (diagsModeActive()) return;
  auto const request = fanEnvConfig_ ? fanEnvConfig_->notifier() : nullptr;
  if (!request) {
    KIV_TRACE(agentTrace, 8, "no speed request for Fan: " << notifier()->id() << ", running at full speed");
    speedController()->doSetTargetFanSpeed(kFullSpeed);
    return;
  }
  // Traced as requested, truncated but never clamped: kept as a double, so a
  // request of any size (or not a number) prints without an integer
  // conversion that could overflow; + 0.0 turns a truncated -0.5 into 0.
  double const s = std::trunc(request->speed()) + 0.0;
  KIV_TRACE(agentTrace, 8, "handling speed:" << s);
  speedController()->doSetTargetFanSpeed(targetFor(s));
}

void KivHwConfig::doAdjustFanSpeed() { doAdjustFanSpeed(speedController().ptr()); }

void KivHwConfig::doAdjustFanSpeed(SpeedController const* controller) {
  KIV_TRACE(agentTrace, 8, "do adjust fan speed");
  if (!initialized()) return;
  auto const ham = this->ham();
  if (!ham) {
    KIV_TRACE(agentTrace, 8, "no ham: pwm of Fan: " << notifier()->id() << " not written");
    return;
  }
  Kiv::String8 refusal;
  std::optional<U32> const base = inputControlBase(&refusal);
  if (!base) {
    KIV_TRACE(agentTrace, 8,
              "no pwm register for Fan: " << notifier()->id() << " with configGroupId "
                                          << notifier()->configGroupId() << " (" << refusal << ")");
    return;
  }
  U8 const duty = static_cast<U8>(controller->pwm() & 0xFF);
  ham->byteWrite(*base + HalSb820::FanBlock::kPwmDutyOffset, duty);
  KIV_TRACE(agentTrace, 8, "writing pwm of " << unsigned{duty});
}

}  // namespace Sb820
