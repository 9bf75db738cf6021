// The state database stand-in: mount requests logged in the order made,
// completion delivered later from the activity loop (never inside doClose)
// with the entity manager, and the refusals of a misused group.
#include <gtest/gtest.h>

#include "kiv/ActivityManager.h"
#include "kiv/Exception.h"
#include "velko/EntityManager.h"

namespace {

using Velko::MountRecord;
using Velko::MountStatus;

// One doMountsComplete call as it arrived. The counted pointer adds a reference to the manager for
// as long as the completion is stored.
struct Completion {
  MountStatus status;
  Kiv::Ptr<Velko::EntityManager> manager;
};

class RecordingMounter : public Velko::Mounter {
 public:
  RecordingMounter() : Velko::Mounter("mounter") {}
  void doMountsComplete(MountStatus status, Kiv::Ptr<Velko::EntityManager> const& manager) override {
    completions.push_back({status, manager});
  }
  std::vector<Completion> completions;
};

class MountGroupTest : public ::testing::Test {
 protected:
  // Each test gets its own activity loop, so a task left over from one test cannot run in another.
  void SetUp() override { Kiv::activityManagerIs(Kiv::make<Kiv::ActivityManager>()); }
  void TearDown() override { Kiv::activityManagerIs(nullptr); }

  Kiv::Ptr<Velko::EntityManager> manager = Kiv::make<Velko::EntityManager>();
  Kiv::Ptr<RecordingMounter> mounter = Kiv::make<RecordingMounter>();
};

TEST_F(MountGroupTest, RequestsAreLoggedInOrderAndCompletionComesFromTheLoop) {
  std::vector<MountRecord> observed;
  manager->mountObserverIs([&](MountRecord const& r) { observed.push_back(r); });
  // Differs from the default, success, so the status checked after delivery must have come from
  // this setting.
  manager->mountStatusIs(MountStatus::failure);

  auto group = manager->getMountGroup(mounter);
  group->doMount({"hardware/cell/3/sb820/config", "Hardware::Sb820::Sb820Config", "r"});
  EXPECT_EQ(observed.size(), 1u);  // at request time, not at close
  auto filter = Kiv::mountFilterFactory();
  EXPECT_EQ(filter->filterType(), Kiv::MountFilter::kNoFilterType);
  // Zero is a type like any other, distinct from kNoFilterType: the record must hold an optional
  // containing 0, not an empty one.
  filter->filterTypeIs(0);
  group->doFilteredMount({"environment/temperature/status", "Environment::Temperature::Status", "w"}, filter);
  group->doClose(false, "", 0.0);
  EXPECT_TRUE(mounter->completions.empty());  // not inside doClose
  group = nullptr;                            // the pending completion keeps the group alive

  // The first record leaves filterType empty because doMount logs std::nullopt; the second carries
  // the filter's 0.
  std::vector<MountRecord> const expected{
      {.path = "hardware/cell/3/sb820/config", .typeName = "Hardware::Sb820::Sb820Config", .mode = "r"},
      {.path = "environment/temperature/status",
       .typeName = "Environment::Temperature::Status",
       .mode = "w",
       .filtered = true,
       .filterType = 0}};
  EXPECT_EQ(manager->mountRecords(), expected);
  EXPECT_EQ(observed, expected);
  // The 2 is the group's mount count at doClose: one plain and one filtered.
  EXPECT_EQ(manager->closeRecords(), (std::vector<Velko::CloseRecord>{{false, "", 0.0, 2}}));

  // Runs the posted task, which calls deliver. Once the task is gone, so is the last reference to
  // the group.
  Kiv::activityManager()->runUntilIdle();
  ASSERT_EQ(mounter->completions.size(), 1u);
  EXPECT_EQ(mounter->completions[0].status, MountStatus::failure);
  EXPECT_EQ(mounter->completions[0].manager, manager);
  // The stored completion holds the manager too, so it must go before the counts are taken;
  // otherwise the manager would show 2 references, not 1.
  mounter->completions.clear();
  EXPECT_EQ(mounter->references(), 1);  // the delivered group let go of the mounter
  EXPECT_EQ(manager->references(), 1);
}

TEST_F(MountGroupTest, AClosedGroupRefusesMoreWork) {
  auto group = manager->getMountGroup(mounter);
  // The group is still open here, so this throw comes from the null filter. It happens before
  // anything is logged, which the empty mountRecords() below depends on.
  EXPECT_THROW(group->doFilteredMount({"p", "T", "r"}, nullptr), Kiv::RangeException);
  group->doClose(false, "", 0.0);
  EXPECT_THROW(group->doMount({"p", "T", "r"}), Kiv::RangeException);
  // A second close throws before it can post another task, so only one completion arrives below.
  EXPECT_THROW(group->doClose(false, "", 0.0), Kiv::RangeException);
  EXPECT_THROW(manager->getMountGroup(nullptr), Kiv::RangeException);
  Kiv::activityManager()->runUntilIdle();
  EXPECT_EQ(mounter->completions.size(), 1u);  // an empty group completes too
  EXPECT_TRUE(manager->mountRecords().empty());
  // The test's own pointer keeps the group around after delivery, so its final state can be read.
  EXPECT_EQ(group->state(), Velko::MountGroup::State::delivered);
}

TEST_F(MountGroupTest, EntitiesByPath) {
  auto dir = Kiv::make<Kiv::Dir>("status");
  EXPECT_EQ(manager->getEntity("environment/cooling/status"), nullptr);
  manager->entityIs("environment/cooling/status", dir);
  EXPECT_EQ(manager->getEntity("environment/cooling/status"), dir);
  EXPECT_EQ(manager->entityDel("environment/cooling/status"), dir);
  // Removing from an empty path returns null and does not throw.
  EXPECT_EQ(manager->entityDel("environment/cooling/status"), nullptr);
  EXPECT_EQ(manager->getEntity("environment/cooling/status"), nullptr);
}

}  // namespace
