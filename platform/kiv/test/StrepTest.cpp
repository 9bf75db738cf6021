// Text forms: the token and number readers and the whole-text parse.
#include <gtest/gtest.h>

#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <locale>

#include "kiv/Strep.h"

namespace {

using Kiv::String8;

struct TokenCase {
  char const* text;
  char const* token;
  long stop;  // where reading stopped
};

// The stop counts quotes and leading blanks: a tab, two quotes and the six characters of q"uote
// make 9. A bare token ends at a blank, comma, semicolon or closing bracket, while a quote in its
// middle, as in it's, is an ordinary character. Inside quotes the other kind of quote is plain
// text.
TokenCase const kTokens[] = {
    {"abc", "abc", 3},       {"  abc,def", "abc", 5}, {"'a b'", "a b", 5},
    {"\"x,y\" z", "x,y", 5}, {"it's", "it's", 4},     {"''", "", 2},
    {"a;b", "a", 1},         {"tok)", "tok", 3},      {"\t'q\"uote' x", "q\"uote", 9},
};

TEST(Strep, ReadStringToken) {
  for (auto const& c : kTokens) {
    SCOPED_TRACE(c.text);
    String8 const text(c.text);
    auto pos = text.begin();
    // Filled beforehand, so the row with two quotes and nothing between them shows that an empty
    // token replaces the old value.
    String8 token = "old";
    Kiv::readStringToken(pos, text.end(), &token);
    EXPECT_EQ(token, c.token);
    EXPECT_EQ(pos - text.begin(), c.stop);
  }
  // A bare token needs at least one character, and a quoted one must be closed by the quote that
  // opened it, so "open' is refused.
  for (char const* bad : {"", "   ", ",x", "'open", "\"open'"}) {
    SCOPED_TRACE(bad);
    String8 const text(bad);
    auto pos = text.begin();
    String8 token;
    EXPECT_THROW(Kiv::readStringToken(pos, text.end(), &token), Kiv::RangeException);
  }
}

TEST(Strep, ReadDouble) {
  struct {
    char const* text;
    double value;
  } const cases[] = {{" 12.5", 12.5},
                     {"-3e2", -300},
                     {"+2.5", 2.5},
                     {"inf", std::numeric_limits<double>::infinity()},
                     {"-inf", -std::numeric_limits<double>::infinity()}};
  for (auto const& c : cases) {
    String8 const text(c.text);
    auto pos = text.begin();
    double v = 0;
    Kiv::readDouble(pos, text.end(), &v);
    EXPECT_EQ(v, c.value) << c.text;
    EXPECT_EQ(pos, text.end()) << c.text;
  }
  // Read apart from the table because NaN is not equal to itself and needs isnan.
  String8 const nan("nan"), bad("x1");
  auto pos = nan.begin();
  double v = 0;
  Kiv::readDouble(pos, nan.end(), &v);
  EXPECT_TRUE(std::isnan(v));
  // One sign at most, and digits must follow it. 1e999 is too large for a double and is refused
  // instead of becoming infinity, although the word inf is accepted.
  for (char const* refused : {"x1", "", "+-1", "-", "1e999", "-1e999"}) {
    SCOPED_TRACE(refused);
    String8 const text(refused);
    pos = text.begin();
    v = 7;
    EXPECT_THROW(Kiv::readDouble(pos, text.end(), &v), Kiv::RangeException);
    // A refusal leaves both the position and the value as they were, so a caller can try another
    // reading from the same place.
    EXPECT_EQ(pos, text.begin());
    EXPECT_EQ(v, 7);
  }
}

// The process locale switched to one that writes 1,5 for one and a half, as a
// host that calls setlocale may do; the C++ global locale gets a comma decimal
// point too. Built with localedef into a temporary folder (LOCPATH) when the
// machine has no such locale installed; restored at the end.
class CommaDecimalLocale {
 public:
  CommaDecimalLocale() : savedCpp_(std::locale()) {
    // The result points to storage that a later setlocale may overwrite, so the name is copied
    // before the loop below changes the locale.
    if (char const* current = std::setlocale(LC_NUMERIC, nullptr)) savedC_ = current;
    for (char const* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
      if (std::setlocale(LC_NUMERIC, name)) break;
    }
    // Decided by the decimal point now in force and not by which name was accepted.
    if (!commaDecimal()) buildOne();
    // The new locale object takes ownership of the facet and deletes it with its last user.
    std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
  }
  ~CommaDecimalLocale() {
    std::setlocale(LC_NUMERIC, savedC_.c_str());
    std::locale::global(savedCpp_);
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }
  static bool commaDecimal() { return *std::localeconv()->decimal_point == ','; }

 private:
  struct CommaPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
  };

  // Each failure here just leaves the locale as it was; the test then finds no comma and skips
  // itself.
  void buildOne() {
    // A writable array, because mkdtemp puts the chosen name in place of the X characters.
    char pattern[] = "/tmp/strep-locale-XXXXXX";
    if (!mkdtemp(pattern)) return;
    // Stored before localedef runs, so the destructor removes the folder even when the build
    // fails.
    folder_ = pattern;
    std::string const command = "localedef -i de_DE -f UTF-8 " + folder_ + "/de_DE.UTF-8 >/dev/null 2>&1";
    if (std::system(command.c_str()) == -1) return;
    // Set only around the one setlocale call, so that later locale lookups do not search the
    // temporary folder.
    setenv("LOCPATH", folder_.c_str(), 1);
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    unsetenv("LOCPATH");
  }

  std::string savedC_ = "C";
  std::locale savedCpp_;
  std::string folder_;
};

TEST(Strep, ReadDoubleIgnoresTheProcessLocale) {
  CommaDecimalLocale const locale;
  if (!CommaDecimalLocale::commaDecimal()) GTEST_SKIP() << "no comma-decimal locale could be set";
  ASSERT_EQ(std::strtod("1.5", nullptr), 1.0);  // the trap: the C library now stops at the point
  String8 const text("1.5 rest");
  auto pos = text.begin();
  double v = 0;
  Kiv::readDouble(pos, text.end(), &v);
  EXPECT_EQ(v, 1.5);
  EXPECT_EQ(pos - text.begin(), 3);
  // The reverse trap: with a comma locale in force the comma must still end the number, giving 1
  // and a stop at index 1.
  String8 const comma("1,5");
  pos = comma.begin();
  Kiv::readDouble(pos, comma.end(), &v);
  EXPECT_EQ(v, 1.0);
  EXPECT_EQ(pos - comma.begin(), 1);
}

// parseWhole lets the reader take what it can and treats the rest as junk. The column is where the
// reader stopped: in " 'a' b" the closing quote is at index 3, so the blank at 4 is reported, not
// the b at 5.
TEST(Strep, ParseWholeReportsJunkColumnFromZero) {
  auto token = [](String8 const& text) {
    String8 t;
    Kiv::parseWhole(text,
                    [&](Kiv::TextPos& pos, Kiv::TextPos const& end) { Kiv::readStringToken(pos, end, &t); });
    return t;
  };
  EXPECT_EQ(token("  abc"), "abc");
  EXPECT_EQ(token("'a b'"), "a b");
  struct {
    char const* text;
    char const* error;
  } const junk[] = {
      {"abc)", "junk at column 3 deserializing abc)"},
      {" 'a' b", "junk at column 4 deserializing  'a' b"},
      {"x,y", "junk at column 1 deserializing x,y"},
  };
  for (auto const& c : junk) {
    try {
      token(c.text);
      // Records the failure without leaving the test, so the remaining rows still run.
      ADD_FAILURE() << c.text << " parsed";
    } catch (Kiv::RangeException const& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

// Doubles are written with twelve significant digits, and strings get quotes so that they can be
// read back. The empty string needs them too, because readStringToken refuses an empty text.
TEST(Strep, ValueToStrep) {
  EXPECT_EQ(Kiv::valueToStrep(2.0 / 3), "0.666666666667");
  EXPECT_EQ(Kiv::valueToStrep(100.0), "100");
  EXPECT_EQ(Kiv::valueToStrep(String8("fan 1")), "'fan 1'");
  for (String8 const text : {"fan 1", "it's", ""}) {
    String8 back = "old";
    String8 const strep = Kiv::valueToStrep(text);
    Kiv::parseWhole(
        strep, [&](Kiv::TextPos& pos, Kiv::TextPos const& end) { Kiv::readStringToken(pos, end, &back); });
    EXPECT_EQ(back, text);
  }
  EXPECT_EQ(Kiv::valueToStrep(true), "true");
  // The largest U64, which would come out changed if it passed through a signed integer or a
  // double on the way.
  EXPECT_EQ(Kiv::valueToStrep(U64{18446744073709551615ULL}), "18446744073709551615");
}

}  // namespace
