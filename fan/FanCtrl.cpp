// Sb820::FanCtrl: the fan map, the watch on the operational mode and the
// controller's set-up (see FanCtrl.h); its reflection is in FanCtrlType.cpp.
#include "fan/FanCtrl.h"

#include <vector>

#include "common/AgentTrace.h"
#include "common/OperationalMode.h"
#include "common/PassFailure.h"
#include "fan/KivHwConfig.h"
#include "kiv/ReactorMap.h"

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
  // controller, which runOwner holds until the pass ends.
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
  ParentReactor::kivFwkActivityIs(kivFwkActivity);
  if (sb820Config) sb820Config_ = newSb820Config(sb820Config);
  NotifieeConst::notifierIs(notifier);
  isRegisteredNotifieeIs(true);
  // Every fan is set up here, before handleInitialized makes `constants`: the
  // register look-ups are class-level and need no instance.
  synchronizeReactors();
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

void FanCtrl::kivChildrenVisit(Kiv::ChildVisitor const& visit) const {
  Kiv::visitChildren(visit, sb820Config_, hwConfig_);
}

void FanCtrl::notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& notifier) {
  if (dynamic_cast<FanController const*>(notifier.ptr()) == notifierBase()) return;
  NotifieeConst::notifierIs(notifier);
  // A controller constructed unbound was never registered anywhere.
  isRegisteredNotifieeIs(true);
  synchronizeReactors();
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

Kiv::Ptr<FanCtrl::KivHwConfig> FanCtrl::hwConfig(FanId id) const { return Kiv::reactorAt(hwConfig_, id); }

Kiv::Ptr<FanCtrl::KivHwConfig> FanCtrl::hwConfigIs(Kiv::Ptr<FanConfig const> const& config) {
  if (!config) {
    Kiv::throwRangeException(
        "null _hwConfig parameter to mutator for Sb820::FanCtrl::hwConfig not allowed\"");
  }
  // A fan re-bound to another record only moves its binding: the set-up
  // (registers, speed controller with its maxRpm, environment records)
  // stays as it was made. Another record may be another fan in the slot,
  // though: its speed controller is told, to re-learn what it knew.
  auto const existing = hwConfig(config->id());
  bool const rebound = existing && existing->notifierBase() != config.ptr();
  auto fan = Kiv::reactorMapIs(hwConfig_, config->id(), config, *this, [&] { return newHwConfig(config); });
  if (rebound && fan) fan->handleFanReplaced();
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
  return Kiv::reactorMapErase(hwConfig_, fan)->notifier();
}

void FanCtrl::hwConfigDelAll() {
  while (!hwConfig_.empty()) hwConfigDel(hwConfig_.begin());
}

void FanCtrl::synchronizeReactors() {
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
  if (kivSkipCallback(FanController::fanConfigAttrId)) return;
  auto const controller = notifier();
  if (!controller) return;
  if (auto const config = controller->fanConfig(id)) {
    hwConfigIs(config);
  } else {
    hwConfigDel(id);
  }
}

void FanCtrl::onFanConfigkivImmediate() {
  if (kivSkipCallback(FanController::fanConfigAttrId)) return;
  synchronizeReactors();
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
