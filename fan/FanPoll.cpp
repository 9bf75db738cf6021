// Sb820::FanCtrl::KivHwConfig: the fan's poll. Every 2 s the tach count goes
// to the speed controller, the measured speed and the fan's health to its
// status record, and the controller's duty to the chip. Whatever a single
// poll meets, the next one is armed: a fan is never left unwatched by one
// bad access or reading.
#include <exception>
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
constexpr U8 kFullSpeed = 100;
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
  // Every fan stays watched: however the poll ends (an access that throws
  // goes on to the loop, which reports it), the next one is armed.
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
  SpeedController* const controller = polledSpeedController();
  if (std::optional<U16> const count = readTach(*ham, *base)) {
    doTachRead(*controller, *count);
  } else {
    // Nothing measured: nothing is published, and the controller gives the
    // duty it can stand by without a reading, so that a bus that recovers
    // finds the fan under control.
    doTachUnread();
    controller->handleSampleMissed();
  }
  doAdjustFanSpeed(controller);
}

std::optional<U16> KivHwConfig::readTach(Fru::Ham& ham, U32 base) {
  // One buffer, zeroed once: the high byte first, then the low byte. A read
  // that reports failure leaves no count to trust. One that throws is a
  // poll without a count as well, and the exception then goes on: nothing
  // more is attempted in that poll.
  bool answered = false;  // both reads came back, with or without a count
  Kiv::ScopeExit const thrown([this, &answered] {
    if (!answered) doTachUnread();
  });
  bool read = false;
  U8 buffer = 0;
  read = ham.byteRead(base + HalSb820::FanBlock::kTachHighOffset, &buffer);
  U8 const high = buffer;
  read = ham.byteRead(base + HalSb820::FanBlock::kTachLowOffset, &buffer) && read;
  answered = true;
  auto const count = static_cast<U16>(high << 8 | buffer);
  KIV_TRACE(agentTrace, 8, "tach speed from register: " << count);
  if (!read) return std::nullopt;
  return count;
}

void KivHwConfig::doTachRead(SpeedController& controller, U16 count) {
  unreadTachPolls_ = 0;
  // The speed controller divides by the count; 0 is never handed on. It
  // learns its fan's lag over a poll period only: the time since the
  // count before tells it whether this one follows it by one.
  if (count == 0) count = 1;
  double const now = Kiv::now();
  controller.handleTach(count, now - lastCountAt_);
  lastCountAt_ = now;
  if (!fanEnvStatus_) return;
  U8 const percent = controller.fanSpeed();
  KIV_TRACE(agentTrace, 8, "writing speed to status = " << unsigned{percent});
  doSpeedPublished(percent);
  fanEnvStatus_->hwStatusIs(count == kTachFullScale ? Environment::Cooling::FanStatus::hwStatusFailed
                                                    : Environment::Cooling::FanStatus::hwStatusWorking);
}

void KivHwConfig::doSpeedPublished(U8 percent) {
  if (percent <= kFullSpeed) {
    overspeedPolls_ = 0;
    fanEnvStatus_->speedIs(Environment::FanSpeed(percent));
    return;
  }
  // Faster than the rated maximum the controller judges by (the maxRpm of
  // the fan's set-up, kept when the record is re-bound to another fan): the
  // fan turns, at full speed and more. Its status says so, 100 % and
  // working, rather than nothing; the overspeed is counted, traced every
  // poll and reported once an episode, not once a poll.
  if (overspeedPolls_ < std::numeric_limits<U32>::max()) ++overspeedPolls_;
  KIV_TRACE(agentTrace, 8,
            "overspeed of Fan: " << notifier()->id() << ": " << unsigned{percent}
                                 << " %, published as 100 % (" << overspeedPolls_ << " polls in a row)");
  if (overspeedPolls_ == 1)
    Kiv::activityManager()->callbackErrorIs("FanSpeed::value < FanSpeed::min or > FanSpeed::max not allowed");
  fanEnvStatus_->speedIs(Environment::FanSpeed(kFullSpeed));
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

void KivHwConfig::handleFanReplaced() {
  // The record re-bound keeps the set-up as it was (registers, controller
  // and maxRpm, environment records); only the speed controller's law is
  // told that the fan it learned may be another now.
  if (initialized()) polledSpeedController()->handleFanReplaced();
}

}  // namespace Sb820
