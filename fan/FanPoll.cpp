// Sb820::FanCtrl::KivHwConfig: the fan's poll. Every 2 s the tach count goes
// to the speed controller, the measured speed and the fan's health to its
// status record, and the controller's duty to the chip. Whatever a single poll meets, the next one
// is armed: a fan is never left unwatched by one bad access or reading.
#include <limits>

#include "common/AgentTrace.h"
#include "fan/KivHwConfig.h"
#include "hal/FanBlock.h"
#include "kiv/ActivityManager.h"
#include "kiv/ScopeExit.h"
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
  // Every fan stays watched: however the poll ends (a bus error, a speed
  // above 100 percent), the next one is armed, before an exception goes on
  // to the loop, which reports it.
  Kiv::ScopeExit const rearm([this] { pollArm(); });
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
    return;
  }

  // One buffer, zeroed once: the high byte first, then the low byte. A read
  // that reports failure (or throws) leaves no count to trust.
  U8 buffer = 0;
  bool read = false;
  U16 count = 0;
  try {
    read = ham->byteRead(*base + HalSb820::FanBlock::kTachHighOffset, &buffer);
    U8 const high = buffer;
    read = ham->byteRead(*base + HalSb820::FanBlock::kTachLowOffset, &buffer) && read;
    count = static_cast<U16>(high << 8 | buffer);
  } catch (...) {
    doTachUnread();
    throw;
  }
  KIV_TRACE(agentTrace, 8, "tach speed from register: " << count);
  if (!read) {
    // Nothing measured: the controller is not fed and nothing is published,
    // but its duty still goes out, so a bus that recovers finds the fan
    // under control.
    doTachUnread();
    doAdjustFanSpeed();
    return;
  }
  unreadTachPolls_ = 0;
  // The speed controller divides by the count; 0 is never handed on.
  if (count == 0) count = 1;

  SpeedController* const controller = polledSpeedController();
  controller->handleTach(count);
  if (fanEnvStatus_) {
    U8 const percent = controller->fanSpeed();
    KIV_TRACE(agentTrace, 8, "writing speed to status = " << unsigned{percent});
    // Above 100 percent this throws: that reading publishes nothing; the
    // loop reports it, and the next poll still comes, so that a stall that
    // follows is seen. The duty the controller took from the reading is
    // still written: a fan built stronger than its rating reads above 100
    // at the full duty it starts with, and would otherwise keep that duty,
    // and the overspeed, for good.
    try {
      fanEnvStatus_->speedIs(Environment::FanSpeed(percent));
    } catch (...) {
      doAdjustFanSpeed(controller);
      throw;
    }
    fanEnvStatus_->hwStatusIs(count == kTachFullScale ? Environment::Cooling::FanStatus::hwStatusFailed
                                                      : Environment::Cooling::FanStatus::hwStatusWorking);
  }
  doAdjustFanSpeed(controller);
}

void KivHwConfig::doTachUnread() {
  if (unreadTachPolls_ < std::numeric_limits<U32>::max()) ++unreadTachPolls_;
  KIV_TRACE(agentTrace, 8,
            "tach of Fan: " << notifier()->id() << " not read (" << unreadTachPolls_ << " polls in a row)");
  if (unreadTachPolls_ < kUnreadTachPollsForFailure || !fanEnvStatus_) return;
  // A fan whose tach cannot be read is not known to turn: it is reported
  // failed, at no speed, rather than with the last speed it was seen at.
  fanEnvStatus_->speedIs(Environment::FanSpeed(0));
  fanEnvStatus_->hwStatusIs(Environment::Cooling::FanStatus::hwStatusFailed);
}

}  // namespace Sb820
