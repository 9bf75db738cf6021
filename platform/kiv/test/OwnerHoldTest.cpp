// The owner held for the length of a nested reactor's callback: an observer
// that drops the owner's last outside reference mid-pass frees it only when
// the pass is over.
#include "kiv/OwnerHold.h"
#include "kiv/Reactors.h"
#include "kiv/test/KivTestSupport.h"

namespace KivTest {
namespace {

using Kiv::Ptr;

class Owner : public Kiv::PtrInterface {
 public:
  class KivRec : public Kiv::NestedReactor<Owner, Rec::NotifieeConst> {
   public:
    KivRec(Owner* owner, Ptr<Rec> const& rec) : NestedReactor(nullptr, owner) {
      notifierIs(rec);
      isRegisteredNotifieeIs(true);
      hasNotificationActiveIs(true);
    }
    void onLevel() override { runOwner(Rec::levelAttrId, &Owner::handleLevel); }
    void onItem(U32 key) override {
      runOwner(Rec::itemAttrId,
               [key](Owner& owner) { owner.log_->push_back("item " + std::to_string(key)); });
    }
  };

  Owner(std::vector<std::string>* log, Ptr<Rec> const& rec) : log_(log) {
    kivRec_ = Kiv::make<KivRec>(this, rec);
  }
  ~Owner() override {
    log_->push_back("~owner");
    Kiv::retireReactor(*kivRec_);
  }

  // The pass drops the owner's last outside reference, then goes on with it.
  void handleLevel() {
    log_->push_back("pass starts");
    if (dropDuringPass) *dropDuringPass = nullptr;
    passes_ += 1;  // still alive: the sanitizer would see a freed owner here
    log_->push_back("pass ends with " + std::to_string(passes_));
  }
  Ptr<Owner>* dropDuringPass = nullptr;

 private:
  std::vector<std::string>* log_;
  Ptr<KivRec> kivRec_;
  int passes_ = 0;
};

TEST_F(Fixture, AnOwnerDroppedMidPassIsFreedWhenThePassEnds) {
  std::vector<std::string> log;
  auto const rec = Kiv::make<Rec>("rec");
  auto owner = Kiv::make<Owner>(&log, rec);
  rec->itemIs(Kiv::make<Item>(3));  // a callable handler takes the owner
  owner->dropDuringPass = &owner;
  rec->levelIs(1);
  EXPECT_EQ(owner, nullptr);
  EXPECT_EQ(joined(log), "item 3 pass starts pass ends with 1 ~owner");
  rec->levelIs(2);  // the retired reactor is gone from the record
  EXPECT_EQ(rec->notifieeCount(), 0U);
}

TEST_F(Fixture, AnOwnerNothingCountsYetIsNotHeld) {
  std::vector<std::string> log;
  auto* building = new Owner(&log, Kiv::make<Rec>("rec"));
  { Kiv::OwnerHold<Owner> const hold(building); }
  EXPECT_EQ(building->references(), 0);
  EXPECT_EQ(joined(log), "");  // taking and dropping a first reference would have freed it
  Ptr<Owner> const counted(building);
  {
    Kiv::OwnerHold<Owner> const hold(building);
    EXPECT_EQ(building->references(), 2);
  }
  EXPECT_EQ(building->references(), 1);
}

}  // namespace
}  // namespace KivTest
