// Sb820::LedCtrl: the controller's block map, its callbacks and its
// reflection (see LedCtrl.h).
#include "led/LedCtrl.h"

#include "common/AgentTrace.h"
#include "common/OperationalMode.h"
#include "common/PassFailure.h"
#include "common/ReflectionText.h"
#include "kiv/Exception.h"
#include "kiv/ReactorMap.h"
#include "kiv/TypeRegistry.h"
#include "led/KivLedBlock.h"

namespace Sb820 {

Kiv::Ptr<LedCtrl> LedCtrl::LedCtrlIs(Kiv::Ptr<Kiv::ActivityConfig> const& kivFwkActivity,
                                     Kiv::Ptr<Hardware::Sb820::Sb820Config const> const& notifier) {
  Kiv::Ptr<LedCtrl> ledCtrl(new LedCtrl(kivFwkActivity, notifier));
  ledCtrl->hasNotificationActiveIs(true);
  return ledCtrl;
}

// The constructor binds with the base's notifierIs: a new controller has no
// blocks to re-apply, and its blocks write their LEDs from their own set-up.
LedCtrl::LedCtrl(Kiv::Ptr<Kiv::ActivityConfig> const& kivFwkActivity,
                 Kiv::Ptr<Hardware::Sb820::Sb820Config const> const& notifier) {
  ParentReactor::kivFwkActivityIs(kivFwkActivity);
  NotifieeConst::notifierIs(notifier);
  isRegisteredNotifieeIs(true);
  synchronizeReactors();
}

// Teardown writes nothing: the blocks are marked, detached and released, and
// each LED keeps its state.
LedCtrl::~LedCtrl() {
  kivDoZombieReactors(true);
  for (auto const& [name, block] : ledBlock_) block->ledCtrlIs(nullptr);
  ledBlock_.clear();
}

Kiv::Name LedCtrl::name() const {
  auto const config = sb820Config();
  return config ? config->name() : Kiv::Name();
}

void LedCtrl::notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& notifier) {
  Kiv::Ptr<Hardware::Sb820::Sb820Config const> const config(
      dynamic_cast<Hardware::Sb820::Sb820Config const*>(notifier.ptr()));
  if (config == sb820Config()) return;
  NotifieeConst::notifierIs(config);
  if (config && !kivZombieReactors()) handleOpMode();
  synchronizeReactors();
  isRegisteredNotifieeIs(true);
}

void LedCtrl::kivChildrenVisit(Kiv::ChildVisitor const& visit) const { Kiv::visitChildren(visit, ledBlock_); }

Kiv::Ptr<LedCtrl::KivLedBlock> LedCtrl::ledBlock(Kiv::Name const& name) const {
  return Kiv::reactorAt(ledBlock_, name);
}

void LedCtrl::ledBlockIs(Kiv::Ptr<Hardware::Sb820::LedBlock const> const& b) {
  if (!b)
    Kiv::throwRangeException(
        "null _ledBlock parameter to mutator for Sb820::LedCtrl::ledBlock not allowed\"");
  // A replaced record of the same name: only the binding moves; the block
  // keeps its state and its nested reactors, and nothing is written.
  Kiv::reactorMapIs(ledBlock_, b->name(), b, *this, [&] { return newLedBlock(b); });
}

Kiv::Ptr<LedCtrl::KivLedBlock> LedCtrl::newLedBlock(Kiv::Ptr<Hardware::Sb820::LedBlock const> const& b) {
  Kiv::Ptr<KivLedBlock> block(new KivLedBlock(kivFwkActivity(), b, this));
  block->hasNotificationActiveIs(true);
  ledBlock_[block->name()] = block;
  ledBlockNotify(block->name());
  return block;
}

Kiv::Ptr<Hardware::Sb820::LedBlock const> LedCtrl::ledBlockDel(Kiv::Name const& name) {
  auto const it = ledBlock_.find(name);
  if (it == ledBlock_.end()) return nullptr;
  return ledBlockDel(LedBlockMap::const_iterator(it));
}

// No pin is written: the LED keeps whatever state it had, lit, dark or in the
// middle of a flash phase. The block's flash timer is marked with it and so
// never fires again.
Kiv::Ptr<Hardware::Sb820::LedBlock const> LedCtrl::ledBlockDel(LedBlockMap::const_iterator it) {
  Kiv::Ptr<KivLedBlock> const block = Kiv::reactorMapErase(ledBlock_, it);
  ledBlockNotify(block->name());
  return block->notifier();
}

void LedCtrl::ledBlockDelAll() {
  while (!ledBlock_.empty()) ledBlockDel(ledBlock_.cbegin());
}

void LedCtrl::synchronizeReactors() {
  auto const config = sb820Config();
  if (!config) return;
  Kiv::synchronizeReactors(
      config->ledBlock(), ledBlock_, [this](Kiv::Ptr<Hardware::Sb820::LedBlock> const& b) { ledBlockIs(b); },
      [this](Kiv::Name const& name) { ledBlockDel(name); });
}

void LedCtrl::onLedBlock(Kiv::Name name) {
  if (kivSkipCallback(Hardware::Sb820::Sb820Config::ledBlockAttrId)) return;
  auto const config = sb820Config();
  if (!config) return;
  if (auto const b = config->ledBlock(name)) {
    ledBlockIs(b);
  } else {
    ledBlockDel(name);
  }
}

void LedCtrl::onLedBlockkivImmediate() {
  if (kivSkipCallback(Hardware::Sb820::Sb820Config::ledBlockAttrId)) return;
  synchronizeReactors();
}

void LedCtrl::onOpMode() {
  if (kivSkipCallback(Hardware::Sb820::Sb820Config::opModeAttrId)) return;
  handleOpMode();
}

// Entering diagnostics changes nothing here: the blocks' passes stop writing
// by themselves. Any other mode re-applies every setting, also when the mode
// was already normal: re-sending the mode is how a caller asks for it.
void LedCtrl::handleOpMode() {
  auto const config = sb820Config();
  if (!config || config->opMode() == diagsMode) return;
  KIV_TRACE(agentTrace, 8, "Resuming Normal Mode - LedCtrl resuming handleLedConfig");
  // Every block is served, and every block that fails is reported.
  // Not a structured binding: clang 14 captures none.
  for (auto const& entry : ledBlock_) {
    runReported(
        7, [&] { return "resuming LedBlock: " + entry.first.string(); }, [&] { entry.second->handleLedConfig(); });
  }
}

Kiv::Type const* LedCtrl::_fwkType() {
  static Kiv::Type const* const type = Kiv::typeRegistry().typeIs("Sb820::LedCtrl");
  return type;
}

void LedCtrl::kivInit() {
  auto* type = Kiv::typeRegistry().typeIs("Sb820::LedCtrl");
  type->descriptionIs("Sb820", "Hardware::Sb820::Sb820Config::NotifieeConst", Kiv::TypeKind::object);
  type->attributeIs(
      Kiv::readOnlyAttribute<LedCtrl>("kivFwkActivity", 0, "Kiv::ActivityConfig",
                                      [](LedCtrl const& c) { return nameOrNull(c.kivFwkActivity()); }));
  // An input: setting it re-binds the controller (sb820ConfigInputIs). An
  // entity reference has no text form, so reflection cannot set it.
  auto input = Kiv::readOnlyAttribute<LedCtrl>("sb820ConfigInput", 0, "Hardware::Sb820::Sb820Config",
                                               [](LedCtrl const& c) { return nameOrNull(c.sb820Config()); });
  input.settable = true;
  type->attributeIs(std::move(input));
  type->attributeIs(Kiv::readOnlyAttribute<LedCtrl>("name", 0, "Kiv::Name",
                                                    [](LedCtrl const& c) { return c.name().string(); }));
  type->attributeIs(
      Kiv::readOnlyAttribute<LedCtrl>("sb820Config", 0, "Hardware::Sb820::Sb820Config",
                                      [](LedCtrl const& c) { return nameOrNull(c.sb820Config()); }));
  type->attributeIs(operationAttribute("handleOpMode", 0, "void"));
  // Read with a block name: the name of the LED block that block drives.
  auto ledBlock =
      Kiv::argumentAttribute<LedCtrl>("ledBlock", kLedBlockAttr, "Hardware::Sb820::LedBlock", "Kiv::Name",
                                      [](LedCtrl const& c, Kiv::String8 const& key) {
                                        auto const block = c.ledBlock(Kiv::Name(key));
                                        return block ? nameOrNull(block->notifier()) : Kiv::String8("null");
                                      });
  ledBlock.collection = true;
  type->attributeIs(std::move(ledBlock));
  type->attributeIs(operationAttribute("hasNotificationActiveIs", 0, "void", "bool"));
  // The argument is the flag "on".
  type->attributeIs(operationAttribute("kivDoZombieReactors", 0, "void", "bool"));
  // Built unbound: the root binds it to the chip configuration.
  type->constructorIs({}, [](std::vector<Kiv::String8> const&) -> Kiv::Ptr<Kiv::PtrInterface> {
    return LedCtrlIs(nullptr, nullptr);
  });
}

}  // namespace Sb820
