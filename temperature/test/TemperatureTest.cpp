// The pure parts of temperature sensing: the conversion of the chip's bytes,
// the smoothing step and the running average, and Sb820::TemperatureWrapper's
// window, text forms, parsers and registration.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "kiv/Exception.h"
#include "temperature/TempConversion.h"
#include "temperature/TemperatureWrapper.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// The calibration's low seven bits are a signed number: 0x40 is 64 - 128 = -64, 0x3F is 63, and
// 0xBF without bit 7 is 0x3F again. The first two rows differ by 0x40 = 64 counts, which makes
// 0.517 degrees at calibration 0. The last column follows from the wrapper's window of -40 to 140.
TEST(GetTemp, ConvertsWithTheCalibration) {
  struct Case {
    unsigned char hi, lo, cal;
    double celsius;
    double tolerance;
    bool plausible;
  } const cases[] = {
      {0x90, 0x00, 0x00, 23.792, 1e-9, true},
      {0x8F, 0xC0, 0x00, 23.275, 1e-9, true},
      {0xFF, 0xFF, 0x00, 255.4, 1e-3, false},
      {0x90, 0x00, 0x40, 66.3337, 1e-4, true},  // c = -64
      {0x90, 0x00, 0x3F, -8.8356, 1e-4, true},  // c = 63
      {0x90, 0x00, 0x45, 62.5773, 1e-4, true},  // c = -59
      {0x90, 0x00, 0xC5, 62.5773, 1e-4, true},  // bit 7 is ignored
      {0x90, 0x00, 0xBF, -8.8356, 1e-4, true},
      {0x00, 0x01, 0x00, -273.99, 1e-2, false},  // lowest non-zero reading
  };
  for (auto const& c : cases) {
    // The unary plus promotes the bytes to int; without it the stream would print them as
    // characters.
    SCOPED_TRACE(testing::Message() << std::hex << "hi 0x" << +c.hi << " lo 0x" << +c.lo << " cal 0x"
                                    << +c.cal);
    double const t = getTemp(c.hi, c.lo, c.cal);
    EXPECT_NEAR(t, c.celsius, c.tolerance);
    EXPECT_EQ(Sb820::TemperatureWrapper(Units::Celsius(t)).valid(), c.plausible);
  }
  // Bit 7 changes nothing at all, not merely within the tolerance.
  EXPECT_EQ(getTemp(0x90, 0x00, 0xC5), getTemp(0x90, 0x00, 0x45));
}

// Nine tenths of the old value stay: 0.9 * 20 + 0.1 * 30 = 21, and the other way round 0.9 * 30 +
// 0.1 * 20 = 29.
TEST(SmoothedTemperature, GivesTheNewReadingATenthOfTheWeight) {
  EXPECT_NEAR(Sb820::smoothedTemperature(20.0, 30.0), 21.0, 1e-12);
  EXPECT_NEAR(Sb820::smoothedTemperature(30.0, 20.0), 29.0, 1e-12);
}

// Smoothing could not recover from a non-finite average: 0.9 times -inf plus any finite reading is
// still -inf, and NaN stays NaN. That is why such an average is replaced by the reading instead.
TEST(NextAverage, SmoothesAFiniteAverageAndStartsAgainFromAnyOther) {
  struct Case {
    double average;
    double reading;
    double next;
    bool startedAgain;
  } const cases[] = {
      {20.0, 30.0, 21.0, false}, {-kInf, 23.5, 23.5, true},  // no average yet
      {kNan, 23.5, 23.5, true},                              // left by a NaN offset
      {kInf, 23.5, 23.5, true},  {-kInf, kNan, kNan, true},  // a non-finite reading is taken as it is
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.average << " then " << c.reading);
    Sb820::AverageStep const step = Sb820::nextAverage(c.average, c.reading);
    // NaN compares unequal to everything, itself included, so EXPECT_NEAR would fail on the row
    // that expects it.
    if (std::isnan(c.next)) {
      EXPECT_TRUE(std::isnan(step.average));
    } else {
      EXPECT_NEAR(step.average, c.next, 1e-12);
    }
    EXPECT_EQ(step.startedAgain, c.startedAgain);
  }
}

// NaN needs a row of its own: each ordered comparison with it is false, so a check written as "not
// below and not above" would let it through.
TEST(TemperatureWrapper, PlausibleWindowIncludesBothLimits) {
  struct Case {
    double celsius;
    bool valid;
  } const cases[] = {
      {-40.0, true},    {140.0, true},  {23.5, true},  {-40.001, false},
      {140.001, false}, {-kInf, false}, {kInf, false}, {kNan, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.celsius);
    EXPECT_EQ(Sb820::TemperatureWrapper(Units::Celsius(c.celsius)).valid(), c.valid);
  }
  EXPECT_EQ(Sb820::TemperatureWrapper::lowestReasonableTemp().value(), -40.0);
  EXPECT_EQ(Sb820::TemperatureWrapper::highestReasonableTemp().value(), 140.0);
  // A default wrapper holds -inf, which lies outside the window, so an unset temperature does not
  // count as valid.
  EXPECT_EQ(Sb820::TemperatureWrapper().temperature().value(), -kInf);
}

TEST(TemperatureWrapper, EqualityIsThatOfTheDoublesAndNanEqualsNothing) {
  using W = Sb820::TemperatureWrapper;
  EXPECT_TRUE(W(Units::Celsius(21.5)) == W(Units::Celsius(21.5)));
  EXPECT_TRUE(W(Units::Celsius(21.5)) != W(Units::Celsius(21.6)));
  EXPECT_TRUE(W() == W());
  W const nan{Units::Celsius(kNan)};
  // The object is compared with itself on purpose: a shortcut by address or by bytes would return
  // true here.
  EXPECT_FALSE(nan == nan);
  EXPECT_TRUE(nan != nan);
}

TEST(TemperatureWrapper, TextFormIsThatOfTheCelsius) {
  Sb820::TemperatureWrapper const w(Units::Celsius(23.792));
  EXPECT_EQ(Sb820::valueToStrep(w), Units::valueToStrep(Units::Celsius(23.792)));
  std::ostringstream os;
  os << w;
  EXPECT_EQ(os.str(), Sb820::valueToStrep(w));
  EXPECT_EQ(Sb820::valueToStrep(Sb820::TemperatureWrapper()), "-inf");
}

TEST(TemperatureWrapper, ParsesAndReportsWhatIsWrong) {
  Sb820::TemperatureWrapper w;
  Kiv::strepToValue<Sb820::TemperatureWrapper>("23.5", &w);
  EXPECT_EQ(w.temperature().value(), 23.5);
  // The default's text "-inf" has to survive the round trip. As w held 23.5 before, the -inf
  // checked next can come from this parse alone.
  Kiv::strepToValue<Sb820::TemperatureWrapper>(Sb820::valueToStrep(Sb820::TemperatureWrapper()), &w);
  EXPECT_EQ(w.temperature().value(), -kInf);

  // The iterator form reads one temperature and leaves pos after it.
  Kiv::String8 const text = "41.25 rest";
  Kiv::String8::IteratorConst pos = text.begin();
  EXPECT_EQ(Sb820::TemperatureWrapper(pos, text.end()).temperature().value(), 41.25);
  // "41.25" has five characters, so pos now stands on the blank; the constructor advances the
  // caller's iterator and leaves the rest to the caller.
  EXPECT_EQ(pos - text.begin(), 5);

  // Columns count from 0: "23.5" fills columns 0 to 3, so the first character left over is at
  // column 4. A text that does not start with a number gets the other message, which names the
  // attribute.
  struct Case {
    char const* text;
    char const* error;
  } const cases[] = {
      {"23.5x", "junk at column 4 deserializing 23.5x"},
      {"23.5 40", "junk at column 4 deserializing 23.5 40"},
      {"warm", "error deserializing attribute temperature: expected a number"},
      {"", "error deserializing attribute temperature: expected a number"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    // The 7.0 shows whether a failed parse writes to its target. In "23.5x" the number itself is
    // readable, yet the value must stay 7.0 because the junk after it is an error.
    Sb820::TemperatureWrapper untouched(Units::Celsius(7.0));
    try {
      Kiv::strepToValue<Sb820::TemperatureWrapper>(c.text, &untouched);
      ADD_FAILURE() << "no error";
    } catch (Kiv::RangeException const& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
    EXPECT_EQ(untouched.temperature().value(), 7.0);
  }
}

TEST(TemperatureWrapper, RegistersAsAValueType) {
  Kiv::Type const* type = Sb820::TemperatureWrapper::_fwkType();
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->name(), "Sb820::TemperatureWrapper");
  EXPECT_EQ(Sb820::TemperatureWrapper().fwkType(), type);
  Sb820::TemperatureWrapper::kivInit();
  EXPECT_EQ(type->nameSpace(), "Sb820");
  EXPECT_EQ(type->kind(), Kiv::TypeKind::value);
  // Both window limits and the equality operator are registered as attributes too, so renaming or
  // dropping one of them breaks the lookup by name.
  for (char const* name :
       {"temperature", "lowestReasonableTemp", "highestReasonableTemp", "valid", "operator=="}) {
    EXPECT_NE(type->attribute(Kiv::String8(name)), nullptr) << name;
  }
}

}  // namespace
