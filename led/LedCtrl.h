// Sb820::LedCtrl: the LED controller of the chip.
//
// A reactor on the chip configuration (Hardware::Sb820::Sb820Config). It keeps
// one KivLedBlock reactor per member of the configuration's ledBlock
// collection, building, re-binding and removing them as blocks come and go,
// and re-applies every block's light setting when the operational mode
// leaves diagnostics. The implementation root creates it (LedCtrlIs) and owns
// it; the controller owns its blocks through its map. Outside records are
// only referred to.
//
// Everything runs on the framework's activity thread. Callbacks into the
// controller are the configuration's onLedBlock(key), onLedBlockkivImmediate()
// and onOpMode(); none of them runs while the controller is marked for
// deletion or switched off. Removing the controller or a block writes nothing
// to the chip: LEDs keep the state they had.
#pragma once
#include <map>

#include "hardware/Sb820Config.h"
#include "kiv/ActivityConfig.h"
#include "kiv/ParentReactor.h"
#include "kiv/Types.h"

namespace Kiv {
class Type;
}

namespace Sb820 {

class KIV_EXPORT LedCtrl : public Kiv::ParentReactor<Hardware::Sb820::Sb820Config::NotifieeConst> {
 public:
  class KivLedBlock;
  // The blocks by LED-block name; the map owns them. Ordered by name, like
  // the fan and sensor maps, so that every pass over the blocks (the resume
  // after diagnostics) runs in the same order on every run.
  using LedBlockMap = std::map<Kiv::Name, Kiv::Ptr<KivLedBlock>>;

  // The controller's own attribute id for its block collection.
  enum : Kiv::AttributeId { kLedBlockAttr = 266 };

  // Builds the controller (bound, registered, blocks built and written once)
  // and switches it on.
  static Kiv::Ptr<LedCtrl> LedCtrlIs(Kiv::Ptr<Kiv::ActivityConfig> const& kivFwkActivity,
                                     Kiv::Ptr<Hardware::Sb820::Sb820Config const> const& notifier);

  static Kiv::Type const* _fwkType();
  Kiv::Type const* fwkType() const override { return _fwkType(); }
  // Describes the type for reflection (run once by the module's init).
  static void kivInit();

  // The name of the bound configuration; empty when none is bound.
  Kiv::Name name() const;
  Kiv::Ptr<Hardware::Sb820::Sb820Config const> sb820Config() const { return notifier(); }
  void sb820ConfigInputIs(Kiv::Ptr<Hardware::Sb820::Sb820Config const> const& config) { notifierIs(config); }

  // Re-binds to another chip configuration (anything else counts as null):
  // re-applies the existing blocks, then brings the blocks in line with the
  // new configuration.
  void notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& notifier) override;

  // The block collection.
  LedBlockMap const& ledBlock() const { return ledBlock_; }
  Kiv::Ptr<KivLedBlock> ledBlock(Kiv::Name const& name) const;
  // Adds the block for b, or re-binds the block of that name to b.
  void ledBlockIs(Kiv::Ptr<Hardware::Sb820::LedBlock const> const& b);
  // Removes a block and returns the LED block it was bound to (null when
  // there was none). No pin is written.
  Kiv::Ptr<Hardware::Sb820::LedBlock const> ledBlockDel(Kiv::Name const& name);
  Kiv::Ptr<Hardware::Sb820::LedBlock const> ledBlockDel(LedBlockMap::const_iterator it);
  void ledBlockDelAll();
  // Builds a block for b (fully initialised, its LED written once), switches
  // it on and inserts it.
  Kiv::Ptr<KivLedBlock> newLedBlock(Kiv::Ptr<Hardware::Sb820::LedBlock const> const& b);
  // A change of one block's reactor tells nobody: the controller has no
  // observers of its own.
  void ledBlockNotify(Kiv::Name const&) {}

  void onLedBlock(Kiv::Name name) override;
  void onLedBlockkivImmediate() override;
  void onOpMode() override;
  // Leaving (or being out of) diagnostics re-applies every block's setting.
  void handleOpMode();

 protected:
  // Switching on or off, the deletion mark and the activity reach the
  // controller, then every block (and the block's nested reactors).
  void kivChildrenVisit(Kiv::ChildVisitor const& visit) const override;
  LedCtrl(Kiv::Ptr<Kiv::ActivityConfig> const& kivFwkActivity,
          Kiv::Ptr<Hardware::Sb820::Sb820Config const> const& notifier);
  ~LedCtrl() override;

 private:
  void synchronizeReactors();

  LedBlockMap ledBlock_;
};

}  // namespace Sb820
