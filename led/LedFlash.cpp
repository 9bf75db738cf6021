// Sb820::LedCtrl::KivLedBlock: the two-colour write and the flash timer (see
// KivLedBlock.h).
//
// Flashing: every expiry toggles the phase and drives the block dark; in the
// on phase it then re-applies the light setting through handleLedConfig, so
// the LED alternates every half period. The timer does not consult the
// operational mode: in diagnostics the expiries still drive the LED dark while
// the on phase writes nothing, until normal mode re-applies the settings.
#include <optional>

#include "common/AgentTrace.h"
#include "kiv/ActivityManager.h"
#include "kiv/ScopeExit.h"
#include "led/KivLedBlock.h"
#include "led/LedLevels.h"
#include "led/LedPin.h"

namespace Sb820 {

// The buffer and the values are traced as the raw bytes, as the chip holds
// them.
void LedCtrl::KivLedBlock::doWriteRedGreen(bool red, bool green) {
  KIV_TRACE(agentTrace, 7, "calling redGreen: " << red << " " << green);
  auto const* ham = this->ham();
  auto const block = notifier();
  if (!ham || !block) {
    KIV_TRACE(agentTrace, 7, "no ham for LedBlock: " << name() << ", nothing written");
    return;
  }
  U32 const redOffset = block->redOffset();
  U32 const greenOffset = block->greenOffset();
  U8 buffer = 0;

  LedPin::ReadModifyWrite const redPin(*ham, redOffset, red, &buffer);
  if (red) {
    KIV_TRACE(agentTrace, 7, "in red on readbuf = " << static_cast<char>(buffer));
  } else {
    KIV_TRACE(agentTrace, 7, "in red off readbuf= " << static_cast<char>(buffer));
  }
  KIV_TRACE(agentTrace, 7,
            "writing " << static_cast<char>(redPin.value()) << " to red @ offset " << redOffset);
  redPin.doWrite();

  LedPin::ReadModifyWrite const greenPin(*ham, greenOffset, green, &buffer);
  if (green) {
    KIV_TRACE(agentTrace, 7, "in green on readbuf = " << static_cast<char>(buffer));
  } else {
    KIV_TRACE(agentTrace, 7, "in green off readbuf = " << static_cast<char>(buffer));
  }
  KIV_TRACE(agentTrace, 7,
            "writing " << static_cast<char>(greenPin.value()) << " to green @ offset " << greenOffset);
  greenPin.doWrite();
}

void LedCtrl::KivLedBlock::handleClockTimeout() {
  Kiv::Name const n = name();
  KIV_TRACE(agentTrace, 7, "Led " << n << " in handleTime");
  // Besides its expiries, only a re-binding of the clock reactor to another
  // clock calls in here (building one does not). A block not yet set up, or
  // one whose clock reactor is not in its slot, has no timer to run.
  if (!initialized() || !clock_) return;
  KIV_TRACE(agentTrace, 7, "Led " << n << " past init filter");
  flashingStateIs(!flashingState());

  auto const* ham = this->ham();
  auto const block = notifier();
  auto const ledConfig = block ? block->ledConfig() : nullptr;
  if (!ham || !ledConfig) {
    // Disarmed rather than left with a past time, so that the next pass that
    // finds both can start flashing again.
    KIV_TRACE(agentTrace, 7, "Led " << n << " has no ham or LedConfig, flashing stopped");
    clock_->disarm();
    return;
  }
  U32 const redOffset = block->redOffset();
  U32 const greenOffset = block->greenOffset();
  double const flashPeriod = flashPeriodInEffect(ledConfig->lightSetting().flashPeriod);
  U8 buffer = 0;

  if (flashPeriod == 0) {
    KIV_TRACE(agentTrace, 7, "Led " << n << " not flashing anymore");
    // Disarmed also when the pass throws, so that a later setting that
    // flashes can start the timer again.
    Kiv::ScopeExit const disarm([this] { clock_->disarm(); });
    handleLedConfig();
    return;
  }
  KIV_TRACE(agentTrace, 7, "Led " << n << " is now " << flashingState());

  // The rhythm survives an access that throws: the next half period is
  // armed when the expiry ends, before the exception goes on to the loop,
  // which reports it.
  Kiv::ScopeExit const rearm([&] { clock_->armIn(flashPeriod * 0.5); });
  KIV_TRACE(agentTrace, 7, "Led " << n << " flash off");
  // Red first, then green: every element the block has is driven dark.
  LedLevels const dark = LedLevels::dark(LedLevels::wiringOf(redOffset, greenOffset));
  struct OffStep {
    std::optional<bool> level;
    U32 offset = 0;
    char const* offsetLabel = nullptr;
    char const* element = nullptr;
  };
  for (OffStep const& step : {OffStep{dark.red, redOffset, "redOffset_ = ", "red"},
                              OffStep{dark.green, greenOffset, "greeOffset- = ", "grn"}}) {
    if (!step.level) continue;
    KIV_TRACE(agentTrace, 7, step.offsetLabel << step.offset);
    KIV_TRACE(agentTrace, 7, "Led " << n << " trying to turn " << step.element << " off");
    LedPin::ReadModifyWrite const pin(*ham, step.offset, *step.level, &buffer);
    KIV_TRACE(agentTrace, 7, "Led " << n << " have read " << step.element);
    KIV_TRACE(agentTrace, 7, "Led " << n << " clear active lo " << step.element);
    pin.doWrite();
    KIV_TRACE(agentTrace, 7, "Led " << n << " have write " << step.element);
  }

  if (flashingState()) {
    KIV_TRACE(agentTrace, 7, "Led " << n << " flash on");
    handleLedConfig();
  }
  KIV_TRACE(agentTrace, 7, "Led " << n << " setting future time");
}

}  // namespace Sb820
