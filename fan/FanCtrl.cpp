// Sb820::FanCtrl: the fan map, the watch on the operational mode and the
// controller's set-up (see FanCtrl.h); its reflection is in FanCtrlType.cpp.
#include "fan/FanCtrl.h"

#include <vector>

#include "common/AgentTrace.h"
#include "common/OperationalMode.h"
#include "common/PassFailure.h"
#include "fan/KivHwConfig.h"

namespace Sb820 {

using Hardware::Sb820::FanController;
using Hardware::Sb820::Sb820Config;

FanCtrl::KivSb820Config::KivSb820Config(Kiv::Ptr<Kiv::ActivityConfig> const& kivFwkActivity,
                                        Kiv::Ptr<Sb820Config const> const& config, FanCtrl* fanCtrl)
    : NestedReactor(kivFwkActivity, fanCtrl) {
  hasNotificationActiveIs(true);
  KivSb820Config::notifierIs(config);
  isRegisteredNotifieeIs(true);
}

void FanCtrl::KivSb820Config::onOpMode() {
  // The resume pass publishes status; an observer of it may drop the
  // controller, which must outlive the pass.
  Kiv::Ptr<FanCtrl> const keep(owner());
  runOwner(Sb820Config::opModeAttrId, &FanCtrl::handleOpMode);
}

void FanCtrl::KivSb820Config::notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& notifier) {
  bindAndRun(notifier, &FanCtrl::handleOpMode);
}

Kiv::Ptr<FanCtrl> FanCtrl::FanCtrlIs(Kiv::Ptr<Kiv::ActivityConfig> const& kivFwkActivity,
                                     Kiv::Ptr<FanController const> const& notifier,
                                     Kiv::Ptr<Sb820Config const> const& sb820Config) {
  Kiv::Ptr<FanCtrl> fanCtrl(new FanCtrl(kivFwkActivity, notifier, sb820Config));
  fanCtrl->hasNotificationActiveIs(true);
  return fanCtrl;
}

FanCtrl::FanCtrl(Kiv::Ptr<Kiv::ActivityConfig> const& kivFwkActivity,
                 Kiv::Ptr<FanController const> const& notifier,
                 Kiv::Ptr<Sb820Config const> const& sb820Config) {
  NotifieeBase::kivFwkActivityIs(kivFwkActivity);
  if (sb820Config) sb820Config_ = newSb820Config(sb820Config);
  NotifieeConst::notifierIs(notifier);
  isRegisteredNotifieeIs(true);
  // Every fan is set up here, before handleInitialized makes `constants`: the
  // register look-ups are class-level and need no instance.
  synchronizeFans();
  handleInitialized();
}

FanCtrl::~FanCtrl() {
  kivDoZombieReactors(true);
  if (sb820Config_) sb820Config_->fanCtrlIs(nullptr);
  for (auto const& fan : hwConfig_) fan.second->fanCtrlIs(nullptr);
  constantsDel();
  hwConfig_.clear();
}

Kiv::Name FanCtrl::name() const {
  auto const controller = notifier();
  return controller ? controller->name() : Kiv::Name();
}

void FanCtrl::hasNotificationActiveIs(bool active) {
  NotifieeConst::hasNotificationActiveIs(active);
  if (sb820Config_) sb820Config_->hasNotificationActiveIs(active);
  for (auto const& fan : hwConfig_) fan.second->hasNotificationActiveIs(active);
}

void FanCtrl::kivDoZombieReactors(bool on) {
  NotifieeConst::kivDoZombieReactors(on);
  if (sb820Config_) sb820Config_->kivDoZombieReactors(on);
  for (auto const& fan : hwConfig_) fan.second->kivDoZombieReactors(on);
}

void FanCtrl::kivFwkActivityIs(Kiv::Ptr<Kiv::ActivityConfig> const& activity) {
  NotifieeConst::kivFwkActivityIs(activity);
  if (sb820Config_) sb820Config_->kivFwkActivityIs(activity);
  for (auto const& fan : hwConfig_) fan.second->kivFwkActivityIs(activity);
}

void FanCtrl::notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& notifier) {
  if (dynamic_cast<FanController const*>(notifier.ptr()) == notifierBase()) return;
  NotifieeConst::notifierIs(notifier);
  // A controller constructed unbound was never registered anywhere.
  isRegisteredNotifieeIs(true);
  synchronizeFans();
}

Kiv::Ptr<Sb820Config const> FanCtrl::sb820Config() const {
  return sb820Config_ ? sb820Config_->notifier() : nullptr;
}

Kiv::Ptr<FanCtrl::KivSb820Config> FanCtrl::sb820ConfigIs(Kiv::Ptr<Sb820Config const> const& config) {
  return Kiv::reactorSlotIs(sb820Config_, config, kivZombieReactors(),
                            [&] { return newSb820Config(config); });
}

Kiv::Ptr<FanCtrl::KivSb820Config> FanCtrl::newSb820Config(Kiv::Ptr<Sb820Config const> const& config) {
  return Kiv::make<KivSb820Config>(kivFwkActivity(), config, this);
}

Kiv::Ptr<FanCtrl::KivSb820Config> FanCtrl::sb820ConfigDel() { return Kiv::reactorSlotDel(sb820Config_); }

bool FanCtrl::diagsModeActive() const {
  // Asked on every poll: the record is read through its reactor, which
  // holds it, without a counted copy.
  auto const* config = sb820Config_ ? static_cast<Sb820Config const*>(sb820Config_->notifierBase()) : nullptr;
  return config && config->opMode() == diagsMode;
}

Kiv::Ptr<HalSb820::Constants> FanCtrl::constantsIs() {
  if (!constants_) constants_ = newConstants();
  return constants_;
}

Kiv::Ptr<HalSb820::Constants> FanCtrl::newConstants() const { return HalSb820::constantsFactory(); }

Kiv::Ptr<HalSb820::Constants> FanCtrl::constantsDel() { return std::exchange(constants_, nullptr); }

Kiv::Ptr<FanCtrl::KivHwConfig> FanCtrl::hwConfig(FanId id) const {
  auto const it = hwConfig_.find(id);
  return it == hwConfig_.end() ? nullptr : it->second;
}

Kiv::Ptr<FanCtrl::KivHwConfig> FanCtrl::hwConfigIs(Kiv::Ptr<FanConfig const> const& config) {
  if (!config) {
    Kiv::throwRangeException(
        "null _hwConfig parameter to mutator for Sb820::FanCtrl::hwConfig not allowed\"");
  }
  Kiv::Ptr<KivHwConfig> fan = hwConfig(config->id());
  if (!fan) {
    fan = newHwConfig(config);
    if (!fan) return nullptr;
  } else if (fan->notifierBase() == config.ptr()) {
    return fan;
  } else {
    // Only the binding moves: the set-up (registers, speed controller with its
    // maxRpm, environment records) stays as it was made.
    fan->notifierIs(config);
  }
  fan->kivDoZombieReactors(kivZombieReactors());
  return fan;
}

Kiv::Ptr<FanCtrl::KivHwConfig> FanCtrl::newHwConfig(Kiv::Ptr<FanConfig const> const& config) {
  auto fan = Kiv::make<KivHwConfig>(kivFwkActivity(), config, this);
  if (!fan->initialized()) {
    Kiv::retireReactor(*fan);
    return nullptr;
  }
  fan->hasNotificationActiveIs(true);
  hwConfig_[config->id()] = fan;
  return fan;
}

Kiv::Ptr<FanCtrl::FanConfig const> FanCtrl::hwConfigDel(FanId id) {
  auto const it = hwConfig_.find(id);
  return it == hwConfig_.end() ? nullptr : hwConfigDel(it);
}

Kiv::Ptr<FanCtrl::FanConfig const> FanCtrl::hwConfigDel(HwConfigMap::iterator fan) {
  Kiv::Ptr<KivHwConfig> const removed = fan->second;
  hwConfig_.erase(fan);
  Kiv::retireReactor(*removed);
  return removed->notifier();
}

void FanCtrl::hwConfigDelAll() {
  while (!hwConfig_.empty()) hwConfigDel(hwConfig_.begin());
}

void FanCtrl::synchronizeFans() {
  static FanController::FanConfigMap const kNoFans;
  auto const controller = notifier();
  Kiv::synchronizeReactors(
      controller ? controller->fanConfig() : kNoFans, hwConfig_,
      [this](Kiv::Ptr<FanConfig> const& config) { hwConfigIs(config); },
      [this](FanId id) { hwConfigDel(id); });
}

void FanCtrl::handleInitialized() {
  KIV_ASSERT_NAMED(!initialized(), "!initialized()", __PRETTY_FUNCTION__, "Sb820Agent");
  constantsIs();
  initializedIs(true);
}

void FanCtrl::onFanConfig(FanId id) {
  if (kivOnAttribute(FanController::fanConfigAttrId) || kivZombieReactors()) return;
  auto const controller = notifier();
  if (!controller) return;
  if (auto const config = controller->fanConfig(id)) {
    hwConfigIs(config);
  } else {
    hwConfigDel(id);
  }
}

void FanCtrl::onFanConfigkivImmediate() {
  if (kivOnAttribute(FanController::fanConfigAttrId) || kivZombieReactors()) return;
  synchronizeFans();
}

void FanCtrl::handleOpMode() {
  if (!initialized()) return;
  if (diagsModeActive()) return;
  KIV_TRACE(agentTrace, 8, "Resuming Normal Mode - FanCtrl resuming handleTime and handleSpeed");
  // A snapshot: publishing status may let an observer add or drop fans.
  std::vector<Kiv::Ptr<KivHwConfig>> const fans = [this] {
    std::vector<Kiv::Ptr<KivHwConfig>> v;
    v.reserve(hwConfig_.size());
    for (auto const& fan : hwConfig_) v.push_back(fan.second);
    return v;
  }();
  // One fan failing must not leave the fans after it frozen, nor any of the
  // failures unreported: each fan takes its request and polls (the poll
  // re-arms its clock) whatever the other step or the other fans did.
  for (auto const& fan : fans) {
    if (fan->fanCtrl() != this) continue;  // dropped meanwhile
    auto const element = [&] { return "resuming Fan: " + std::to_string(fan->fwkKey().value()); };
    runReported(8, element, [&] { fan->handleSpeed(); });
    if (fan->fanCtrl() != this) continue;
    runReported(8, element, [&] { fan->handleTime(); });
  }
}

}  // namespace Sb820
