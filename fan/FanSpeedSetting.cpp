// A fan's speed setting: the request becomes the speed controller's target,
// and after every poll the controller's duty goes to the PWM register.
#include <cmath>

#include "agent/AgentTrace.h"
#include "fan/FanHwConfig.h"

namespace Sb820 {

using KivHwConfig = FanCtrl::KivHwConfig;

namespace {

constexpr U8 kFullSpeed = 100;
// Below this the fans cannot be trusted to keep turning: such a request runs
// the fan at full speed instead.
constexpr int kMinimumSpeed = 30;

// The request as a whole percentage, truncated toward zero; clamped into 0 to
// 100 first (not a number counts as 0) so that a bad request can neither
// overflow the conversion nor wrap around to a low target.
int wholePercent(double request) {
  if (!(request > 0.0)) return 0;
  if (request >= 100.0) return 100;
  return static_cast<int>(std::trunc(request));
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
  int const s = wholePercent(request->speed());
  KIV_TRACE(agentTrace, 8, "handling speed:" << s);
  speedController()->doSetTargetFanSpeed(s < kMinimumSpeed ? kFullSpeed : static_cast<U8>(s));
}

void KivHwConfig::doAdjustFanSpeed() {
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
  U8 const duty = static_cast<U8>(speedController()->pwm() & 0xFF);
  ham->byteWrite(*base + 3, duty);
  KIV_TRACE(agentTrace, 8, "writing pwm of " << unsigned{duty});
}

}  // namespace Sb820
