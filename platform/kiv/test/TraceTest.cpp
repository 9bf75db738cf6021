// Tracing: level settings, lazy message building and the record handed to the sink.
#include "kiv/test/KivTestSupport.h"

namespace KivTest {
namespace {

struct LevelCase {
  char const* spec;
  char const* levels;  // digit: enabled, '.': disabled, for levels 0 to 9 of facility "X"
};

// A bare name enables all ten levels, entries are split by comma or space, and several entries for
// one facility add up. A reversed range enables nothing, a range past 9 is cut off there, and
// "XY/3" does not touch "X" because names match whole.
LevelCase const kLevelCases[] = {
    {"X/7-9", ".......789"},   {"X/5", ".....5...."}, {"X", "0123456789"},     {"A/1,X/2-3", "..23......"},
    {"A/1 X/0", "0........."}, {"A/1", ".........."}, {"X/9-7", ".........."}, {"X/8-20", "........89"},
    {"X/1,X/4", ".1..4....."}, {"", ".........."},    {"XY/3", ".........."},
};

class Tracing : public Fixture {};

TEST_F(Tracing, SettingEnablesTheNamedLevelsOnly) {
  // One handle serves every row, so each new setting must reach a handle that already exists and
  // replace the levels of the row before.
  Kiv::TraceHandle const x("X");
  for (auto const& c : kLevelCases) {
    SCOPED_TRACE(c.spec);
    Kiv::traceLevelsIs(c.spec);
    std::string levels;
    for (int l = 0; l <= 9; ++l) levels += x.enabled(l) ? static_cast<char>('0' + l) : '.';
    EXPECT_EQ(levels, c.levels);
    EXPECT_FALSE(x.enabled(-1));
    EXPECT_FALSE(x.enabled(10));
  }
  // A facility first seen after the setting still gets its levels.
  Kiv::traceLevelsIs("Sb820Agent/7-9,LateFacility/4");
  Kiv::TraceHandle const late("LateFacility");
  EXPECT_TRUE(late.enabled(4));
  EXPECT_FALSE(late.enabled(5));
}

// Counts evaluations of the traced expression. It outlives a single test, so the test using it
// resets it first.
int sideEffects = 0;
int counted() { return ++sideEffects; }

TEST_F(Tracing, ADisabledLevelNeverBuildsItsMessage) {
  Kiv::TraceHandle const h("Sb820Agent");
  Kiv::traceLevelsIs("Sb820Agent/7-9");
  sideEffects = 0;
  KIV_TRACE(h, 6, "value " << counted());
  EXPECT_EQ(sideEffects, 0);
  EXPECT_TRUE(sink->records.empty());
  // "value 1" also proves that the disabled trace never called counted(), or this would read
  // "value 2".
  KIV_TRACE(h, 7, "value " << counted());
  EXPECT_EQ(sideEffects, 1);
  EXPECT_EQ(sink->messages(), (std::vector<std::string>{"value 1"}));
}

TEST_F(Tracing, RecordCarriesContextLevelModuleLineAndFunction) {
  Kiv::TraceHandle const h("Sb820Agent");
  Kiv::traceLevelsIs("Sb820Agent/8");
  // The trace must stay on the very next line, since the expected number is this line plus one.
  int const line = __LINE__ + 1;
  KIV_TRACE(h, 8, "rpm " << 1234.56789012345 << " third " << 1.0 / 3 << " big " << 123456789012345.0);
  ASSERT_EQ(sink->records.size(), 1U);
  auto const& r = sink->records[0];
  // Numbers carry 12 significant digits; the last has 15 before the point, so it turns to exponent
  // form.
  EXPECT_EQ(r.message, "rpm 1234.56789012 third 0.333333333333 big 1.23456789012e+14");
  EXPECT_EQ(r.context, "<unknown>");
  EXPECT_EQ(r.level, 8);
  EXPECT_EQ(r.module, "Sb820Agent");
  EXPECT_EQ(r.line, line);
  EXPECT_EQ(r.function, __func__);
}

}  // namespace
}  // namespace KivTest
