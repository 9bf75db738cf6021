// A fan's poll: every 2 s the tach count goes to the speed controller, the
// measured speed and the fan's health to its status record, and the
// controller's duty to the chip.
#include "agent/AgentTrace.h"
#include "fan/FanHwConfig.h"
#include "kiv/ActivityManager.h"
#include "units/FanSpeed.h"

namespace Sb820 {

using KivHwConfig = FanCtrl::KivHwConfig;

namespace {
// The tach counter's full-scale value: the counter ran out without seeing a
// tach pulse, i.e. the fan is stalled or its tach line is dead.
constexpr U16 kTachFullScale = 0xFFFF;
}  // namespace

void KivHwConfig::handleTime() {
  if (!initialized()) return;
  // Diagnostics owns the hardware: no access, and the clock stays disarmed
  // until the controller resumes the fan.
  if (diagsModeActive()) return;
  KIV_TRACE(agentTrace, 8, "handling time");
  doPoll();
}

void KivHwConfig::doPoll() {
  KIV_TRACE(agentTrace, 8, "doing poll");
  if (!initialized()) return;
  auto const ham = this->ham();
  Kiv::String8 refusal;
  std::optional<U32> const base = speedBase(&refusal);
  if (!ham || !base) {
    if (!ham) {
      KIV_TRACE(agentTrace, 8, "no ham: tach of Fan: " << notifier()->id() << " not read");
    } else {
      KIV_TRACE(agentTrace, 8, "no tach registers for Fan: " << notifier()->id() << " (" << refusal << ")");
    }
    // Polling goes on, so the fan is served again once the hardware is there.
    pollArm();
    return;
  }

  // One buffer, zeroed once: the high byte first, then the low byte.
  U8 buffer = 0;
  ham->byteRead(*base + 1, &buffer);
  U8 const high = buffer;
  ham->byteRead(*base, &buffer);
  U8 const low = buffer;
  U16 count = static_cast<U16>(high << 8 | low);
  KIV_TRACE(agentTrace, 8, "tach speed from register: " << count);
  // The speed controller divides by the count; 0 is never handed on.
  if (count == 0) count = 1;

  auto const controller = speedController();
  controller->handleTach(count);
  if (fanEnvStatus_) {
    U8 const percent = controller->fanSpeed();
    KIV_TRACE(agentTrace, 8, "writing speed to status = " << unsigned{percent});
    // Above 100 percent this throws, ending the poll without a duty written
    // and without re-arming: the fan waits for the next resume.
    fanEnvStatus_->speedIs(Environment::FanSpeed(percent));
    fanEnvStatus_->hwStatusIs(count == kTachFullScale ? Environment::Cooling::FanStatus::hwStatusFailed
                                                      : Environment::Cooling::FanStatus::hwStatusWorking);
  }
  doAdjustFanSpeed();
  pollArm();
}

}  // namespace Sb820
