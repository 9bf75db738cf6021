// Keyed reactor maps: adding, re-binding and taking out members, and the one
// synchronisation step that brings a map in line with a collection.
#include <map>

#include "kiv/ReactorMap.h"
#include "kiv/test/KivTestSupport.h"

namespace KivTest {
namespace {

using Kiv::Ptr;

// A bare owner for the map helper: tests set marked directly, so an owner's deletion mark can be
// chosen without a real owner object.
struct MarkSource {
  bool marked = false;
  bool kivZombieReactors() const { return marked; }
};

class KivRec : public Kiv::NestedReactor<MarkSource, Rec::NotifieeConst> {
 public:
  explicit KivRec(MarkSource* owner) : NestedReactor(nullptr, owner) {}
};

using RecMap = std::map<U32, Ptr<KivRec>>;

struct MapIsCase {
  char const* name;
  int start;  // the member's reactor before: 0 none, else bound to record 1 or 2
  int request;
  bool refuse;       // make() refuses the member
  bool ownerMarked;  // the owner's deletion mark
  int built;
  bool sameReactor;
  int boundTo;  // 0: nothing filed under the key
  bool marked;
};

// The make callback runs only when the key holds no reactor. In "OtherReBindsAndTakesTheMark" the
// member under key 7 starts on record 1, is asked for record 2, and comes back as the same object
// bound to 2 with built still 0. A request for the record it already has leaves even its mark
// alone.
MapIsCase const kMapIsCases[] = {
    {"NoneBuildsFilesAndMarks", 0, 1, false, true, 1, false, 1, true},
    {"RefusedFilesNothing", 0, 1, true, false, 1, false, 0, false},
    {"SameIsReturnedAsItIs", 1, 1, false, true, 0, true, 1, false},
    {"OtherReBindsAndTakesTheMark", 1, 2, false, true, 0, true, 2, true},
    {"OtherReBindsAndClearsTheMark", 1, 2, false, false, 0, true, 2, false},
};

void PrintTo(MapIsCase const& c, std::ostream* os) { *os << c.name; }

class ReactorMapIs : public Fixture, public testing::WithParamInterface<MapIsCase> {};

TEST_P(ReactorMapIs, Transitions) {
  MapIsCase const& c = GetParam();
  Ptr<Rec> const recs[] = {nullptr, Kiv::make<Rec>("a"), Kiv::make<Rec>("b")};
  MarkSource owner;
  RecMap map;
  Ptr<KivRec> before;
  if (c.start) {
    before = Kiv::make<KivRec>(&owner);
    before->notifierIs(recs[c.start]);
    // Starting from the opposite mark shows whether the call copied the owner's: in
    // "SameIsReturnedAsItIs" the owner is marked, the member starts unmarked and must stay so.
    before->kivDoZombieReactors(!c.ownerMarked);  // differs from the owner's mark
    map[7] = before;
  }
  owner.marked = c.ownerMarked;
  int built = 0;
  // The callback files the new reactor itself but leaves its mark unset, so the mark expected in
  // "NoneBuildsFilesAndMarks" has to come from reactorMapIs.
  auto const result = Kiv::reactorMapIs(map, 7, recs[c.request], owner, [&]() -> Ptr<KivRec> {
    ++built;
    if (c.refuse) return nullptr;
    auto r = Kiv::make<KivRec>(&owner);
    r->notifierIs(recs[c.request]);
    map[7] = r;
    return r;
  });
  EXPECT_EQ(built, c.built);
  EXPECT_EQ(result, Kiv::reactorAt(map, 7));
  // The null check matters for the refused row, where result and before are both null and would
  // otherwise count as the same reactor.
  EXPECT_EQ(result && result == before, c.sameReactor);
  EXPECT_EQ(result ? result->notifierBase() : nullptr, recs[c.boundTo].ptr());
  if (result) {
    EXPECT_EQ(result->kivZombieReactors(), c.marked);
  }
  EXPECT_EQ(map.size(), c.boundTo ? 1U : 0U);
}

INSTANTIATE_TEST_SUITE_P(ReactorMap, ReactorMapIs, testing::ValuesIn(kMapIsCases),
                         [](auto const& info) { return std::string(info.param.name); });

// The local pointers keep both reactors alive after the map lets go, so their retired state can
// still be read.
TEST_F(Fixture, ReactorMapDelRetiresAndReturnsTheMember) {
  MarkSource owner;
  RecMap map;
  auto const kept = Kiv::make<KivRec>(&owner);
  auto const removed = Kiv::make<KivRec>(&owner);
  removed->hasNotificationActiveIs(true);
  map[1] = kept;
  map[2] = removed;
  EXPECT_EQ(Kiv::reactorAt(map, 3), nullptr);
  EXPECT_EQ(Kiv::reactorMapDel(map, 3), nullptr);
  EXPECT_EQ(Kiv::reactorMapDel(map, 2), removed);
  EXPECT_TRUE(removed->kivZombieReactors());
  EXPECT_FALSE(removed->hasNotificationActive());
  EXPECT_EQ(removed->owner(), nullptr);
  // Key 2 is already gone, so begin() is the entry for key 1.
  EXPECT_EQ(Kiv::reactorMapErase(map, map.begin()), kept);
  EXPECT_TRUE(map.empty());
  EXPECT_TRUE(kept->kivZombieReactors());
}

// Keys go in as 3, 1, 2 but std::map walks them as 1, 2, 3. Key 2 has a reactor already and is
// still put again; 4 and 5 have no member and are removed after all the puts.
TEST(SynchronizeReactors, AddsInCollectionOrderThenRemovesGoneKeys) {
  std::map<U32, Ptr<Item>> members;
  for (U32 id : {3U, 1U, 2U}) members[id] = Kiv::make<Item>(id);
  std::map<U32, int> reactors{{2, 0}, {4, 0}, {5, 0}};
  std::vector<std::string> log;
  Kiv::synchronizeReactors(
      members, reactors,
      [&](Ptr<Item> const& m) {
        log.push_back("put " + std::to_string(m->id()));
        reactors[m->id()] = 1;
      },
      [&](U32 key) {
        log.push_back("del " + std::to_string(key));
        reactors.erase(key);
      });
  EXPECT_EQ(joined(log), "put 1 put 2 put 3 del 4 del 5");
  EXPECT_EQ(reactors.size(), 3U);
}

}  // namespace
}  // namespace KivTest
