// Sb820::FanCtrl::KivHwConfig: the fan's set-up and the nested reactors it
// owns. The poll is in FanPoll.cpp, speed setting and the PWM write in
// FanSpeedSetting.cpp.
#include "fan/KivHwConfig.h"

#include "common/AgentTrace.h"
#include "common/PassFailure.h"
#include "hal/FanBlock.h"
#include "kiv/ActivityManager.h"

namespace Sb820 {

using KivHwConfig = FanCtrl::KivHwConfig;

// Binding runs handleSpeed while the fan may still be under construction. When the fan's own
// constructor builds this reactor, initialized_ is still false, so that run returns at once and
// handleInitialized applies the request later.
KivHwConfig::KivFanEnvConfig::KivFanEnvConfig(Kiv::Ptr<Kiv::ActivityConfig> const& kivFwkActivity,
                                              Kiv::Ptr<Environment::Cooling::FanConfig const> const& config,
                                              KivHwConfig* kivHwConfig)
    : NestedReactor(kivFwkActivity, kivHwConfig) {
  hasNotificationActiveIs(true);
  KivFanEnvConfig::notifierIs(config);
  isRegisteredNotifieeIs(true);
}

// The new speed is not passed on: handleSpeed takes no argument and reads the request again
// through fanEnvConfig_, so it acts on the value current when it runs.
void KivHwConfig::KivFanEnvConfig::onSpeed() {
  runOwner(Environment::Cooling::FanConfig::speedAttrId, &KivHwConfig::handleSpeed);
}

void KivHwConfig::KivFanEnvConfig::notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& notifier) {
  bindAndRun(notifier, &KivHwConfig::handleSpeed);
}

KivHwConfig::KivSpeedController::KivSpeedController(Kiv::Ptr<Kiv::ActivityConfig> const& kivFwkActivity,
                                                    KivHwConfig* kivHwConfig, Kiv::Name name,
                                                    Units::Rpm const& maxRpm, U8 tachPulsesPerRevolution)
    : NestedReactor(kivFwkActivity, kivHwConfig) {
  hasNotificationActiveIs(true);
  // Bound, so that it holds the controller; not registered: it has no
  // callbacks, and a registered reactor would cost the controller a
  // notification pass on every change of its state, three per poll.
  notifierIs(speedControllerFactory(std::move(name), maxRpm, tachPulsesPerRevolution));
}

KivHwConfig::KivClock::KivClock(Kiv::Ptr<Kiv::ActivityConfig> const& kivFwkActivity,
                                Kiv::Ptr<Kiv::Clock const> const& clock, KivHwConfig* kivHwConfig)
    : ClockReactor(kivFwkActivity, kivHwConfig, &KivHwConfig::handleTime, clock) {}

KivHwConfig::KivHwConfig(Kiv::Ptr<Kiv::ActivityConfig> const& kivFwkActivity,
                         Kiv::Ptr<FanConfig const> const& config, FanCtrl* fanCtrl)
    : NestedReactor(kivFwkActivity, fanCtrl) {
  // The record is bound first because handleInitialized reads everything it needs through
  // notifier().
  notifierIs(config);
  isRegisteredNotifieeIs(true);
  // Without a record the fan stays uninitialised, with no nested reactors and no armed clock.
  if (!config) return;
  // The request reactor has to be in its slot before the set-up ends: handleSpeed, called there,
  // takes an empty slot for a missing request and would set the target to 100.
  fanEnvConfigIs(config->envConfig());
  handleInitialized();
}

KivHwConfig::~KivHwConfig() = default;

Kiv::Ptr<KivHwConfig::KivFanEnvConfig> KivHwConfig::fanEnvConfigIs(
    Kiv::Ptr<Environment::Cooling::FanConfig const> const& config) {
  return Kiv::reactorSlotIs(fanEnvConfig_, config, kivZombieReactors(),
                            [&] { return newFanEnvConfig(config); });
}

Kiv::Ptr<KivHwConfig::KivFanEnvConfig> KivHwConfig::newFanEnvConfig(
    Kiv::Ptr<Environment::Cooling::FanConfig const> const& config) {
  return Kiv::make<KivFanEnvConfig>(kivFwkActivity(), config, this);
}

Kiv::Ptr<KivHwConfig::KivFanEnvConfig> KivHwConfig::fanEnvConfigDel() {
  return Kiv::reactorSlotDel(fanEnvConfig_);
}

Kiv::Ptr<KivHwConfig::KivClock> KivHwConfig::clockIs(Kiv::Ptr<Kiv::Clock const> const& clock) {
  return Kiv::reactorSlotIs(clock_, clock, kivZombieReactors(), [&] { return newClock(clock); });
}

Kiv::Ptr<KivHwConfig::KivClock> KivHwConfig::newClock(Kiv::Ptr<Kiv::Clock const> const& clock) {
  return Kiv::make<KivClock>(kivFwkActivity(), clock, this);
}

Kiv::Ptr<KivHwConfig::KivClock> KivHwConfig::clockDel() { return Kiv::reactorSlotDel(clock_); }

// Null until the set-up has made the controller, and for a refused fan. handleSpeed uses the
// result unchecked, so its test of initialized() has to come first.
Kiv::Ptr<SpeedController> KivHwConfig::speedController() const {
  return speedController_ ? speedController_->notifier() : nullptr;
}

// The casts hold because the reactor's constructor binds only what speedControllerFactory returns,
// a non-const SpeedController. The pointer is borrowed: it is valid only while speedController_
// keeps its reactor.
SpeedController* KivHwConfig::polledSpeedController() const {
  if (!speedController_) return nullptr;
  return const_cast<SpeedController*>(static_cast<SpeedController const*>(speedController_->notifierBase()));
}

Kiv::Ptr<SpeedController> KivHwConfig::speedControllerIs(Kiv::Name name, Units::Rpm const& maxRpm,
                                                         U8 tachPulsesPerRevolution) {
  if (!speedController_) {
    speedController_ = newSpeedController(std::move(name), maxRpm, tachPulsesPerRevolution);
    // The other two slots hand this setting to reactorSlotIs; this slot is filled by hand, so a
    // new reactor has to be given it here.
    speedController_->kivDoZombieReactors(kivZombieReactors());
  }
  return speedController();
}

Kiv::Ptr<KivHwConfig::KivSpeedController> KivHwConfig::newSpeedController(Kiv::Name name,
                                                                          Units::Rpm const& maxRpm,
                                                                          U8 tachPulsesPerRevolution) {
  return Kiv::make<KivSpeedController>(kivFwkActivity(), this, std::move(name), maxRpm,
                                       tachPulsesPerRevolution);
}

Kiv::Ptr<KivHwConfig::KivSpeedController> KivHwConfig::speedControllerDel() {
  return Kiv::reactorSlotDel(speedController_);
}

// A nested reactor added to the fan has to be listed here too, or switching, the deletion mark and
// a change of activity would not reach it.
void KivHwConfig::kivChildrenVisit(Kiv::ChildVisitor const& visit) const {
  Kiv::visitChildren(visit, fanEnvConfig_, speedController_, clock_);
}

Kiv::Ptr<Fru::Ham> KivHwConfig::ham() const {
  // Every pass asks: the controller's record is read through the fan
  // controller, which holds it, without a counted copy of its own.
  auto const* controller =
      fanCtrl() ? static_cast<Hardware::Sb820::FanController const*>(fanCtrl()->notifierBase()) : nullptr;
  if (!controller) return nullptr;
  Kiv::Ptr<Fru::Ham> const& ham = controller->ham();
  // This tells only that an implementation was there at this moment; it may be swapped before the
  // caller's next access.
  if (!ham || !ham->hamImpl()) return nullptr;
  return ham;
}

// Turns the register map's assertion into an empty result, so that callers can trace the reason
// and carry on. Other exceptions pass through, and *refusal is written only on failure.
std::optional<U32> KivHwConfig::inputControlBase(Kiv::String8* refusal) const {
  try {
    return HalSb820::Constants::inputControlOffset(record()->configGroupId());
  } catch (Kiv::AssertionFailure const& failure) {
    *refusal = failure.text() + " in " + failure.function();
    return std::nullopt;
  }
}

// Keyed by the fan's id, where inputControlBase goes by its group: a fan with id 2 and group 3
// takes its speed base from 2 and its input control base from 3.
std::optional<U32> KivHwConfig::speedBase(Kiv::String8* refusal) const {
  try {
    return HalSb820::Constants::speedOffset(record()->id());
  } catch (Kiv::AssertionFailure const& failure) {
    *refusal = failure.text() + " in " + failure.function();
    return std::nullopt;
  }
}

// Needs clock_, so it may be called only once clockIs has filled the slot; a refused fan has no
// clock.
void KivHwConfig::pollArm() { clock_->armIn(kPollInterval); }

// Runs once per fan, with a record bound; a second run would program the registers again and
// restart the poll interval.
void KivHwConfig::handleInitialized() {
  KIV_ASSERT_NAMED(!initialized(), "!initialized()", __PRETTY_FUNCTION__, "Sb820Agent");
  auto const config = notifier();
  KIV_TRACE(agentTrace, 8, "Initializing Fan: " << config->id());
  KIV_TRACE(agentTrace, 9, "maxRpm: " << config->maxRpm());

  // The look-ups have no effect of their own, so they come first: a fan the
  // chip has no registers for is refused before anything is made for it.
  Kiv::String8 refusal;
  std::optional<U32> const inputControl = inputControlBase(&refusal);
  // Skipped once the first look-up has failed, so refusal keeps the first reason.
  std::optional<U32> const speed = inputControl ? speedBase(&refusal) : std::nullopt;
  if (!inputControl || !speed) {
    KIV_TRACE(agentTrace, 8,
              "refusing Fan: " << config->id() << " with configGroupId " << config->configGroupId()
                               << ": the chip has no registers for it (" << refusal << ")");
    // The constructor has already made the request reactor, the only nested one at this point.
    // With initialized_ left false, handleSpeed and doAdjustFanSpeed return early.
    fanEnvConfigDel();
    return;
  }

  fanEnvStatusIs(config->envStatus());
  clockIs(Kiv::activityManager()->clock());
  // Has to precede handleSpeed below, which sets its target on this controller.
  speedControllerIs("speedCtrlr", Units::Rpm(config->maxRpm()), config->tachPulsesPerRevolution());

  if (auto const ham = this->ham()) {
    // An access that throws ends these writes and is reported; the fan is
    // still set up and polled, so it stays watched.
    try {
      // The steps are written in table order, each relative to one of the two bases found above. A
      // throw skips the remaining steps, but those already written stay in the chip.
      for (auto const& step : HalSb820::FanBlock::kSetUpSequence) {
        U32 const base = step.base == HalSb820::FanBlock::Base::inputControl ? *inputControl : *speed;
        U32 const offset = HalSb820::FanBlock::registerAt(base, step.offset);
        if (step.access == HalSb820::FanBlock::Access::auxWrite) {
          ham->auxWrite(offset, step.value);
        } else {
          ham->byteWrite(offset, step.value);
        }
      }
    } catch (...) {
      reportCaughtFailure(8, "setting up Fan: " + std::to_string(config->id().value()));
    }
  } else {
    KIV_TRACE(agentTrace, 8, "no ham: registers of Fan: " << config->id() << " not programmed");
  }

  // Set before handleSpeed, which does nothing on an uninitialised fan.
  initializedIs(true);
  KIV_TRACE(agentTrace, 8, "done initializing");
  // Sets only the target; the duty first reaches the PWM register with a poll.
  handleSpeed();
  // The first count's interval is measured from here, as no earlier count exists. A fan set up at
  // 1 s is first polled at 3 s.
  lastCountAt_ = Kiv::now();
  pollArm();
}

}  // namespace Sb820
