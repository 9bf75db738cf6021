// FanDriver::LawTuning: the table's relations, the text form tools give
// (names, line and column of what is refused), and the active table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fandriver/LawTuning.h"
#include "kiv/Exception.h"

namespace {

using namespace FanDriver;

// The message with which the parser refuses a text, or an empty string when it accepts it, so a
// case wrongly accepted fails the comparison with its expected message.
std::string refusal(std::string const& text) {
  try {
    lawTuningFrom(text);
  } catch (Kiv::RangeException const& e) {
    return e.what();
  }
  return "";
}

TEST(LawTuningTest, TextSetsConstantsOverTheDefaults) {
  // One text mixes the forms accepted: settings parted by newline or comma, spaces around the
  // equals sign or none, a blank line, and comments alone or after a setting.
  LawTuning const t = lawTuningFrom(
      "# a comment line\n"
      "hold.significance = 3.5   # after a setting too\n"
      "\n"
      "noise.gateSigmas=5, lag.maxFactor = 0.85\n");
  EXPECT_EQ(t.hold.significance, 3.5);
  EXPECT_EQ(t.noise.gateSigmas, 5.0);
  EXPECT_EQ(t.lag.maxFactor, 0.85);
  // Setting hold.significance leaves its neighbour in the same group at the default.
  EXPECT_EQ(t.hold.band, kDefaultLawTuning.hold.band);
  // The table as text reads back as itself, every constant named with its meaning.
  LawTuning const back = lawTuningFrom(lawTuningText(t));
  for (unsigned n = 0; n < kLawTuningEntryCount; ++n) {
    LawTuningEntry const& e = kLawTuningEntries[n];
    // Compared exactly, so the text must carry enough digits to give back the same double.
    EXPECT_EQ(e.get(back), e.get(t)) << e.name;
    EXPECT_FALSE(e.meaning.empty()) << e.name;
  }
  EXPECT_NE(lawTuningText(t).find("hold.significance = 3.5  # standard errors"), std::string::npos);
}

TEST(LawTuningTest, RefusesWhatIsNoSettingAndRelationsTheDesignNeeds) {
  // Syntax errors carry a position counted from 1: in "hold.band = fast" the value starts at
  // column 13. Relation errors carry none, and weigh the one constant set against the defaults of
  // the others, so a changed default can alter these cases.
  struct Case {
    char const* text;
    char const* message;
  } const cases[] = {
      {"hold.band 0.01", "line 1, column 1: expected name = value"},
      {"\n  hold.bandwidth = 1", "line 2, column 3: no constant of the fan law is named 'hold.bandwidth'"},
      {"hold.band = fast", "line 1, column 13: hold.band: expected a number"},
      {"hold.band = 0.01 0.02", "line 1, column 13: hold.band: expected a number"},
      {"hold.significance = 2", "fan law tuning: hold: 0 < staleSignificance <= significance"},
      {"lag.fastestUp = 0.5", "fan law tuning: lag: 0 < fastest <= rated < maxFactor < 1, up and down"},
      {"change.driftSamples = 9",
       "fan law tuning: change: 2 <= driftSamples <= 4 and refinements <= 3, whole numbers"},
      {"hold.band = 0.03",
       "fan law tuning: hold.band: within the 2 % a step must settle to, with room for the duty's rounding"},
  };
  for (auto const& k : cases) EXPECT_EQ(refusal(k.text), k.message) << k.text;
}

// What a tool is asked for: a tuning file, then settings one by one, each
// refusal naming where it came from; the constants that differ from the
// defaults, as the one line the environment takes, read back the same.
TEST(LawTuningTest, AToolsFileAndSettingsApplyInOrderAndReadBack) {
  std::string const file = (std::filesystem::temp_directory_path() / "law-tuning-test.txt").string();
  // The temporary stream closes at the end of the statement, so the file is complete before it is
  // read.
  std::ofstream(file) << "hold.significance = 3.5\nnoise.gateSigmas = 5\n";
  LawTuning const t = lawTuningFor(file, {"noise.gateSigmas=4.5", "lag.maxFactor = 0.85"});
  EXPECT_EQ(t.hold.significance, 3.5);
  // The file says 5 and the later setting 4.5: the later one wins.
  EXPECT_EQ(t.noise.gateSigmas, 4.5);
  EXPECT_EQ(t.lag.maxFactor, 0.85);
  std::string const settings = lawTuningSettings(t);
  // The order is not the one given: hold.significance came first, from the file, and is written
  // last.
  EXPECT_EQ(settings, "noise.gateSigmas=4.5,lag.maxFactor=0.85,hold.significance=3.5");
  LawTuning const back = lawTuningFrom(settings);
  for (unsigned n = 0; n < kLawTuningEntryCount; ++n)
    EXPECT_EQ(kLawTuningEntries[n].get(back), kLawTuningEntries[n].get(t)) << kLawTuningEntries[n].name;
  EXPECT_EQ(lawTuningSettings(kDefaultLawTuning), "");
  // An empty path means no file, unlike a named one that cannot be read, which is refused below.
  EXPECT_EQ(lawTuningFor("", {}).hold.band, kDefaultLawTuning.hold.band);

  // The explicit return type matters: deduced, it would be a char pointer into an exception
  // already destroyed.
  auto const refused = [](std::string const& f, std::vector<std::string> const& s) -> std::string {
    try {
      lawTuningFor(f, s);
    } catch (Kiv::RangeException const& e) {
      return e.what();
    }
    return "";
  };
  // Opening the file again truncates it, so only these two lines remain.
  std::ofstream(file) << "hold.significance = 3.5\nnoise.gate = 5\n";
  EXPECT_EQ(refused(file, {}), file + ": line 2, column 1: no constant of the fan law is named 'noise.gate'");
  EXPECT_EQ(refused(file + ".missing", {}), file + ".missing: cannot be read");
  // The comma form lawTuningFrom takes is refused here: each setting holds one pair.
  EXPECT_EQ(refused("", {"hold.band=0.01,hold.significance=3"}),
            "--set hold.band=0.01,hold.significance=3: one name=value");
  EXPECT_EQ(refused("", {"hold.band=fast"}),
            "--set hold.band=fast: line 1, column 11: hold.band: expected a number");
  std::filesystem::remove(file);
}

TEST(LawTuningTest, TheActiveTableRefusesABrokenOne) {
  // The active table outlives this test, so it is kept here and put back at the end.
  LawTuning const before = lawTuning();
  LawTuning tried = before;
  tried.hold.significance = 5.0;
  lawTuningIs(tried);
  EXPECT_EQ(lawTuning().hold.significance, 5.0);
  tried.move.maxPushUp = 9.0;
  EXPECT_THROW(lawTuningIs(tried), Kiv::RangeException);
  // A refused table changes nothing: the active one keeps its earlier push limit.
  EXPECT_EQ(lawTuning().move.maxPushUp, before.move.maxPushUp);
  lawTuningIs(before);
}

}  // namespace
