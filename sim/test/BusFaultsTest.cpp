// Bus faults: the scenario forms of the key and the action, and which
// accesses a rule set faults (kind, range, stuck reads, rate, duration).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "kiv/ActivityManager.h"
#include "sim/BusFaults.h"

namespace {

using namespace Sim;
using Fru::Access;

// Between them the three rules give each optional key at least once and leave it out at least
// once, so both the parsed values and the defaults are seen.
TEST(BusFaultScenario, ReadsTheKeyAndTheActionWithTheirDefaults) {
  Scenario const s = parseScenario(R"({"busFaults": [
        {"kind": "fail"},
        {"kind": "throw", "access": "write", "first": "0x400", "last": 1031, "rate": 0.25, "for": 10},
        {"kind": "stuck", "offset": "0x46A", "value": "0xFF"}],
      "events": [{"at": 3, "busFault": {"kind": "stuck", "access": "read", "offset": 1, "value": 7}},
                 {"at": 4, "busFault": {"kind": "none"}}]})",
                                   "b.json");
  // A fatal check, because the indexing below would run past the end of a shorter vector.
  ASSERT_EQ(s.busFaults.size(), 3u);
  // With only a kind, a rule takes in the whole 32-bit offset range, any access, at rate 1 and
  // without end.
  BusFaultEntry const& all = s.busFaults[0];
  EXPECT_EQ(all.kind, BusFaultKind::fail);
  EXPECT_EQ(all.access, BusAccess::any);
  EXPECT_EQ(all.first, 0u);
  EXPECT_EQ(all.last, 0xFFFFFFFFu);
  EXPECT_EQ(all.rate, 1.0);
  EXPECT_TRUE(std::isinf(all.duration));
  // The scenario word "throw" becomes the enumerator raise, as throw is a C++ keyword. Offsets may
  // be hex strings or plain numbers: "0x400" is 1024, so with last 1031 the range is eight
  // offsets, both ends included.
  BusFaultEntry const& some = s.busFaults[1];
  EXPECT_EQ(some.kind, BusFaultKind::raise);
  EXPECT_EQ(some.access, BusAccess::write);
  EXPECT_EQ(some.first, 0x400u);
  EXPECT_EQ(some.last, 1031u);
  EXPECT_EQ(some.rate, 0.25);
  EXPECT_EQ(some.duration, 10.0);
  // "offset" is short for a range of one: first and last both become 0x46A.
  EXPECT_EQ(s.busFaults[2].first, 0x46Au);
  EXPECT_EQ(s.busFaults[2].last, 0x46Au);
  EXPECT_EQ(s.busFaults[2].value, 0xFF);
  ASSERT_EQ(s.events.size(), 2u);
  EXPECT_EQ(s.events[0].action, Action::busFault);
  // std::get throws if the event's argument holds another type, so this also checks that the
  // action carries a bus-fault entry.
  EXPECT_EQ(std::get<BusFaultEntry>(s.events[0].arg).value, 7);
  EXPECT_EQ(std::get<BusFaultEntry>(s.events[1].arg).kind, BusFaultKind::none);
  EXPECT_TRUE(hasBusFaults(s));
  EXPECT_FALSE(hasBusFaults(parseScenario("{}", "b.json")));
}

// A case's message is the path of the offending key, then the start of the reason. The path
// carries the array index, as in busFaults[0].rate, so a user with many rules can find the bad
// one.
TEST(BusFaultScenario, BadRulesAreRefusedWithTheirKeyPath) {
  struct Bad {
    char const* text;
    char const* message;
  };
  // The misspelt "rat" must be an error: ignored, it would leave the rule at its default rate of
  // 1, faulting far more than was asked. "none" is refused in the starting list, where there is
  // nothing to clear yet, but is allowed in an event, provided no other key such as a rate comes
  // with it.
  Bad const cases[] = {
      {R"({"busFaults": {}})", "busFaults: must be an array"},
      {R"({"busFaults": [{}]})", "busFaults[0].kind: required key is missing"},
      {R"({"busFaults": [{"kind": "none"}]})", R"(busFaults[0].kind: must be "fail", "throw" or "stuck")"},
      {R"({"busFaults": [{"kind": "fail", "rat": 1}]})", "busFaults[0].rat: unknown key"},
      {R"({"busFaults": [{"kind": "fail", "access": "poke"}]})", "busFaults[0].access: must be \"any\""},
      {R"({"busFaults": [{"kind": "fail", "rate": 1.5}]})",
       "busFaults[0].rate: must be a number from 0 to 1"},
      {R"({"busFaults": [{"kind": "fail", "first": 9, "last": 8}]})",
       "busFaults[0].last: must not be below first"},
      {R"({"busFaults": [{"kind": "fail", "offset": 1, "first": 0}]})", "busFaults[0].offset: give either"},
      {R"({"busFaults": [{"kind": "fail", "for": -1}]})", "busFaults[0].for: must be a number of at least 0"},
      {R"({"busFaults": [{"kind": "stuck"}]})", "busFaults[0].value: required key is missing"},
      {R"({"busFaults": [{"kind": "stuck", "value": 1, "access": "write"}]})",
       "busFaults[0].access: a stuck byte"},
      {R"({"busFaults": [{"kind": "throw", "value": 1}]})", "busFaults[0].value: only a \"stuck\" bus fault"},
      {R"({"events": [{"at": 1, "busFault": {"kind": "none", "rate": 1}}]})",
       R"(events[0].busFault: "kind": "none" clears every bus fault)"},
      {R"({"events": [{"at": 1, "busFault": 1}]})", "events[0].busFault: must be a bus-fault object"},
      {R"({"events": [{"at": 1, "busFault": {"kind": "flaky"}}]})",
       R"(events[0].busFault.kind: must be "fail", "throw", "stuck" or "none", not the string "flaky")"},
      {R"({"busFaults": [{"kind": "fail", "access": 3}]})",
       R"(busFaults[0].access: must be "any", "read", "write" or "aux", not 3)"},
  };
  for (auto const& c : cases) {
    try {
      parseScenario(c.text, "bad.json");
      // Reached only when the parser took the text. The failure is not fatal, so the remaining
      // cases still run.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (ScenarioError const& e) {
      // A substring search, since the cases hold only the part of the message that matters here.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.text << "\n" << e.what();
    }
  }
}

// Rules with a duration are timed by the virtual clock of the global activity manager. Each test
// gets a new manager and takes it away afterwards, so no test starts at the time another one
// reached.
class BusFaultRules : public testing::Test {
 protected:
  void SetUp() override { Kiv::activityManagerIs(Kiv::make<Kiv::ActivityManager>()); }
  void TearDown() override { Kiv::activityManagerIs(nullptr); }
  // Takes an absolute time, not a step: 6.5 after 5.0 moves on by 1.5 s.
  static void advanceTo(double t) { Kiv::activityManager()->runUntil(t); }
  // Access, rate and duration keep their defaults. The tests count on these meaning any access,
  // every time and without end, and change just the field they are about.
  static BusFaultEntry rule(BusFaultKind kind, std::uint32_t first, std::uint32_t last) {
    BusFaultEntry e;
    e.kind = kind;
    e.first = first;
    e.last = last;
    return e;
  }
};

// The two rules overlap at offsets 10 to 20, so an access there shows how the kind of access picks
// between them.
TEST_F(BusFaultRules, RangeKindOrderAndStuckReads) {
  BusFaults faults(1);
  EXPECT_EQ(faults.faultFor(Access::read, 5).kind, BusFaultKind::none);
  BusFaultEntry stuck = rule(BusFaultKind::stuck, 10, 20);
  stuck.value = 0xAB;
  faults.ruleIs(stuck);
  BusFaultEntry writes = rule(BusFaultKind::raise, 0, 100);
  writes.access = BusAccess::write;
  faults.ruleIs(writes);

  // Offset 9 lies inside the second rule's range of 0 to 100, but that rule is for writes only, so
  // the read gets through.
  EXPECT_EQ(faults.faultFor(Access::read, 9).kind, BusFaultKind::none);
  EXPECT_EQ(faults.faultFor(Access::read, 10).kind, BusFaultKind::stuck);
  EXPECT_EQ(faults.faultFor(Access::read, 20).stuck, 0xAB);
  EXPECT_EQ(faults.faultFor(Access::read, 21).kind, BusFaultKind::none);
  // A stuck rule leaves writes alone: the next rule decides them.
  EXPECT_EQ(faults.faultFor(Access::write, 15).kind, BusFaultKind::raise);
  // Neither rule takes an aux access: the second is for writes, and a stuck byte affects reads
  // only, even though its access was left at the default.
  EXPECT_EQ(faults.faultFor(Access::aux, 15).kind, BusFaultKind::none);
  // The reads at 10 and 20 and the write at 15. Queries answered with none are not counted.
  EXPECT_EQ(faults.injected(), 3u);

  BusFaultEntry none;
  none.kind = BusFaultKind::none;
  // An entry of kind none is not stored as a rule; it removes those set before, of either kind.
  faults.ruleIs(none);
  EXPECT_TRUE(faults.empty());
  EXPECT_EQ(faults.faultFor(Access::write, 15).kind, BusFaultKind::none);
}

TEST_F(BusFaultRules, ARuleHoldsForItsDurationFromWhenItIsSet) {
  BusFaults faults(1);
  // The clock moves on before the rule is set. Counted from the start of the run, a duration of 2
  // would be over already.
  advanceTo(5.0);
  BusFaultEntry e = rule(BusFaultKind::fail, 0, 0xFFFFFFFF);
  e.duration = 2.0;
  faults.ruleIs(e);
  advanceTo(6.5);
  EXPECT_EQ(faults.faultFor(Access::read, 1).kind, BusFaultKind::fail);
  // Set at 5 for 2 s, the rule ends at 7. The end itself is outside: 6.5 still faults, 7.0 no
  // longer does, and the ended rule does not count as present either.
  advanceTo(7.0);
  EXPECT_EQ(faults.faultFor(Access::read, 1).kind, BusFaultKind::none);
  EXPECT_TRUE(faults.empty());
}

// The share drawn follows the rate, and the same seed faults the same
// accesses; another seed others.
TEST_F(BusFaultRules, RateIsSeededAndReproducible) {
  // A new BusFaults for each call starts the random draws afresh from the seed. The same access is
  // repeated, so hits and misses can differ only through the draw.
  auto pattern = [](std::uint64_t seed) {
    BusFaults faults(seed);
    BusFaultEntry e;
    e.rate = 0.1;
    faults.ruleIs(e);
    std::vector<bool> hit;
    hit.reserve(20000);
    for (int i = 0; i < 20000; ++i)
      hit.push_back(faults.faultFor(Access::read, 7).kind != BusFaultKind::none);
    return hit;
  };
  auto const a = pattern(42);
  EXPECT_EQ(a, pattern(42));
  EXPECT_NE(a, pattern(43));
  // At rate 0.1, 20000 accesses should give about 2000 hits, with a standard deviation near 42.
  // The bounds lie 200 away on either side, and with a fixed seed the count is the same on each
  // run.
  auto const n = std::count(a.begin(), a.end(), true);
  EXPECT_GT(n, 1800);
  EXPECT_LT(n, 2200);
}

}  // namespace
