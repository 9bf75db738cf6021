// Sb820::LedCtrl::KivLedBlock: set-up, nested reactors and the mapping from a
// light setting to pin writes (see KivLedBlock.h). The flash timer and the
// two-colour write are in LedFlash.cpp.
#include "led/KivLedBlock.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/AgentTrace.h"
#include "common/OperationalMode.h"
#include "common/PassFailure.h"
#include "kiv/ActivityManager.h"
#include "kiv/Exception.h"
#include "led/LedPin.h"

namespace Sb820 {

LedCtrl::KivLedBlock::KivLedConfig::KivLedConfig(Kiv::Ptr<Kiv::ActivityConfig> const& activity,
                                                 KivLedBlock* block,
                                                 Kiv::Ptr<Hardware::Led::LedConfig const> const& config)
    : NestedReactor(activity, block) {
  hasNotificationActiveIs(true);
  KivLedConfig::notifierIs(config);
  isRegisteredNotifieeIs(true);
}

LedCtrl::KivLedBlock::KivLedBlock(Kiv::Ptr<Kiv::ActivityConfig> const& activity,
                                  Kiv::Ptr<Hardware::Sb820::LedBlock const> const& block, LedCtrl* ledCtrl)
    : NestedReactor(activity, ledCtrl) {
  NotifieeOf::notifierIs(block);
  isRegisteredNotifieeIs(true);
  ledConfigIs(block ? block->ledConfig() : nullptr);
  handleInitialized();
}

// A released clock reactor leaves the clock's queue with its last reference,
// so a destroyed block never gets another expiry.
LedCtrl::KivLedBlock::~KivLedBlock() {
  kivDoZombieReactors(true);
  ledConfigDel();
  clockDel();
}

Kiv::Name LedCtrl::KivLedBlock::name() const {
  auto const block = notifier();
  return block ? block->name() : Kiv::Name();
}

Kiv::Ptr<LedCtrl::KivLedBlock::KivLedConfig> LedCtrl::KivLedBlock::ledConfigIs(
    Kiv::Ptr<Hardware::Led::LedConfig const> const& config) {
  return Kiv::reactorSlotIs(ledConfig_, config, kivZombieReactors(), [&] { return newLedConfig(config); });
}

Kiv::Ptr<LedCtrl::KivLedBlock::KivLedConfig> LedCtrl::KivLedBlock::newLedConfig(
    Kiv::Ptr<Hardware::Led::LedConfig const> const& config) {
  return Kiv::make<KivLedConfig>(kivFwkActivity(), this, config);
}

Kiv::Ptr<LedCtrl::KivLedBlock::KivClock> LedCtrl::KivLedBlock::clockIs(
    Kiv::Ptr<Kiv::Clock const> const& clock) {
  return Kiv::reactorSlotIs(clock_, clock, kivZombieReactors(), [&] { return newClock(clock); });
}

Kiv::Ptr<LedCtrl::KivLedBlock::KivClock> LedCtrl::KivLedBlock::newClock(
    Kiv::Ptr<Kiv::Clock const> const& clock) {
  return Kiv::make<KivClock>(kivFwkActivity(), this, clock);
}

void LedCtrl::KivLedBlock::kivChildrenVisit(Kiv::ChildVisitor const& visit) const {
  Kiv::visitChildren(visit, ledConfig_, clock_);
}

Hardware::Sb820::Sb820Config const* LedCtrl::KivLedBlock::sb820Config() const {
  LedCtrl const* const ledCtrl = this->ledCtrl();
  return ledCtrl ? ledCtrl->sb820Config().ptr() : nullptr;
}

Fru::Ham const* LedCtrl::KivLedBlock::ham() const {
  auto const* config = sb820Config();
  return config ? config->ham().ptr() : nullptr;
}

double LedCtrl::KivLedBlock::armedTime() const { return clock_ ? clock_->timeMin() : Kiv::Clock::kDisarmed; }

// The timer arms at now + period/2 and re-arms the same way at every expiry,
// so a negative or not-a-number period, or one so small that now + period/2
// is now itself, would fire it again and again at one instant and never let
// the loop go. Such a period is taken as steady light. Every other period
// runs as given, however fast; an infinite one arms the clock at positive
// infinity, which leaves it disarmed. Arming (handleLedConfig) and re-arming
// or stopping (handleClockTimeout) both go through here, so they agree.
double LedCtrl::KivLedBlock::flashPeriodInEffect(double flashPeriod) {
  if (!(flashPeriod > 0.0)) return 0.0;
  double const now = Kiv::now();
  return now + flashPeriod * 0.5 > now ? flashPeriod : 0.0;
}

void LedCtrl::KivLedBlock::handleInitialized() {
  KIV_ASSERT_NAMED(!initialized(), "!initialized()", __PRETTY_FUNCTION__, "Sb820Agent");
  KIV_TRACE(agentTrace, 7, "handling initialized: " << name());
  flashingStateIs(false);
  clockIs(Kiv::activityManager()->clock());
  KIV_ASSERT_NAMED(clock_, "clock_", __PRETTY_FUNCTION__, "Sb820Agent");
  clock_->disarm();
  KIV_TRACE(agentTrace, 7, "handling initialized min time: " << clock_->timeMin());
  initializedIs(true);
  // A first write that throws is reported here, so that it cannot undo the
  // set-up: the block stays live and the next setting or resume writes again.
  try {
    handleLedConfig();
  } catch (...) {
    reportCaughtFailure(7, "setting up LedBlock: " + name().string());
  }
}

void LedCtrl::KivLedBlock::handleLedConfig() {
  if (!initialized()) return;
  auto const* config = sb820Config();
  if (!config) {
    // Only a controller re-bound to no configuration leaves its blocks here.
    KIV_TRACE(agentTrace, 7, "no chip configuration for LedBlock: " << name() << ", pass skipped");
    return;
  }
  if (config->opMode() == diagsMode) return;
  KIV_TRACE(agentTrace, 7, "Handling LedConfig for LedBlock: " << name());

  auto const* ham = config->ham().ptr();
  auto const block = notifier();
  auto const ledConfig = block ? block->ledConfig() : nullptr;
  // Without a light setting or a way to the chip there is nothing to apply;
  // the next change of either runs a full pass again.
  if (!ledConfig) {
    KIV_TRACE(agentTrace, 7, "no LedConfig for LedBlock: " << name() << ", pass skipped");
    return;
  }
  if (!ham) {
    KIV_TRACE(agentTrace, 7, "no ham for LedBlock: " << name() << ", pass skipped");
    return;
  }
  U32 const redOffset = block->redOffset();
  U32 const greenOffset = block->greenOffset();
  auto const& setting = ledConfig->lightSetting();

  if (setting.flashPeriod != 0) {
    KIV_ASSERT_NAMED(clock_, "clock_", __PRETTY_FUNCTION__, "Sb820Agent");
    // Only a disarmed timer is started: a running one keeps its rhythm when
    // the setting changes.
    double const period = flashPeriodInEffect(setting.flashPeriod);
    if (period != 0 && clock_->timeMin() > std::numeric_limits<double>::max()) {
      KIV_TRACE(agentTrace, 7, "setting min time in handleLedConfig: " << name());
      clock_->armIn(period * 0.5);
    }
  }
  KIV_TRACE(agentTrace, 7, "handleLedConfig now is : " << Kiv::now());
  KIV_TRACE(agentTrace, 7, "handleLedConfig min time: " << armedTime());

  // A single-colour LED lights for any of the colour flags.
  bool const anyLit = setting.greenLit || setting.redLit || setting.redGreenLit;
  U8 buffer = 0;
  if (redOffset == LedPin::kNoPin && greenOffset != LedPin::kNoPin) {
    KIV_TRACE(agentTrace, 7, "green Led");
    LedPin::doWritePin(*ham, greenOffset, anyLit, &buffer);
  } else if (greenOffset == LedPin::kNoPin && redOffset != LedPin::kNoPin) {
    KIV_TRACE(agentTrace, 7, "red Led");
    LedPin::doWritePin(*ham, redOffset, anyLit, &buffer);
  } else if (redOffset != LedPin::kNoPin && greenOffset != LedPin::kNoPin) {
    KIV_TRACE(agentTrace, 7, "multichromatic  Led");
    // The first flag in this order wins: red, then red and green, then green.
    if (setting.redLit) {
      doWriteRedGreen(true, false);
    } else if (setting.redGreenLit) {
      doWriteRedGreen(true, true);
    } else if (setting.greenLit) {
      doWriteRedGreen(false, true);
    } else {
      doWriteRedGreen(false, false);
    }
  } else {
    // A block without either element is a configuration fault of the board
    // description; it has no pin to write.
    KIV_TRACE(agentTrace, 7, "no Led element in LedBlock: " << name() << ", nothing to drive");
  }
}

}  // namespace Sb820
