// The few forms the tables make themselves: a mode's name and words, a flash
// period's words, and a text made on the spot that must survive being copied.
#include <gtest/gtest.h>

#include <string>

#include "published/BoardFields.h"

namespace {

using Published::Value;

// The row of a table with this name.
template <class Record, std::size_t N>
Published::Field<Record> const& row(Published::Field<Record> const (&fields)[N], std::string_view name) {
  for (auto const& f : fields)
    if (f.name == name) return f;
  throw std::out_of_range(std::string(name));
}

TEST(BoardFields, ModeByNameOrNumber) {
  struct Case {
    std::uint32_t mode;
    char const* jsonName;
    char const* words;
  };
  Case const cases[] = {
      {0, "normalMode", "normalMode"},
      {1, "diagsMode", "diagsMode (fan control frozen, light settings not applied)"},
      {4294967295u, "opMode 4294967295", "opMode 4294967295 (treated as normalMode)"},
  };
  auto const& name = row(Published::kBoardFields, "opModeName");
  for (auto const& c : cases) {
    Published::BoardSnapshot b;
    b.opMode = c.mode;
    Value const copied = name.read(b);  // a text kept in the value outlives the call
    EXPECT_EQ(copied.text(), c.jsonName);
    EXPECT_EQ(Published::modeWords(Value::whole(c.mode)), c.words);
  }
  Published::BoardSnapshot b;
  b.opMode = 1;
  EXPECT_EQ(Published::modeValue(b).text(), "diagsMode");
  b.opMode = 7;
  EXPECT_EQ(Published::modeValue(b).kind(), Value::Kind::whole);
}

TEST(BoardFields, FlashingWords) {
  EXPECT_EQ(Published::flashingWords(Value::number(0.0)), "no");
  EXPECT_EQ(Published::flashingWords(Value::number(0.5)), "every 0.50 s");
  EXPECT_EQ(Published::flashingWords(Value::number(1e300)).size(), std::string("every  s").size() + 304);
}

// A removed fan keeps its last target in the tables, and has none in the
// JSON and the metrics; an unknown health is no value there either.
TEST(BoardFields, ViewsThatReadAFieldTheirOwnWay) {
  Published::FanSnapshot f;
  f.configured = false;
  f.target = 80;
  f.health = 0;
  auto const& target = row(Published::kFanFields, "target");
  EXPECT_TRUE(target.read(f).absent());
  EXPECT_EQ(Published::valueFor(target, target.csv.read, f).number(), 80);
  EXPECT_EQ(Published::valueFor(target, target.summary.read, f).number(), 80);
  Value const health = row(Published::kFanFields, "health").read(f);
  EXPECT_TRUE(health.unknownState());
  EXPECT_TRUE(row(Published::kFanFields, "fault").read(f).absent());
}

}  // namespace
