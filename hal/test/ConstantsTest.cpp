// The register map: offsets and their range checks, the stored calibration,
// and the type's reflection.
#include <gtest/gtest.h>

#include <optional>

#include "hal/Constants.h"
#include "kiv/Exception.h"

namespace {

using HalSb820::Constants;
using Hardware::FanController::FanConfigGroupId;
using Hardware::FanController::FanId;

// One id is tried on both offset functions, with a separate expectation for each.
struct IdCase {
  U8 id = 0;
  std::optional<U32> inputControl;  // nullopt: the range check fails
  std::optional<U32> speed;
};

// These two texts must equal the literals given to KIV_ASSERT_NAMED in Constants.cpp, down to the
// trailing "const".
constexpr char kInputControlFunction[] =
    "U32 HalSb820::Constants::inputControlOffset(Hardware::FanController::FanConfigGroupId) const";
constexpr char kSpeedFunction[] =
    "U32 HalSb820::Constants::speedOffset(Hardware::FanController::FanId) const";

// Passes only if the callable throws Kiv::AssertionFailure with the expected texts. A normal
// return reaches ADD_FAILURE, and an exception of another type leaves the helper and fails the
// test that called it.
template <class F>
void expectRangeFailure(F&& f, char const* function) {
  try {
    f();
    ADD_FAILURE() << "no assertion failure for " << function;
  } catch (Kiv::AssertionFailure const& e) {
    EXPECT_EQ(e.text(), "idVal >= 1 && idVal <= 5");
    EXPECT_EQ(e.function(), function);
    EXPECT_EQ(e.module(), "HalSb820");
  }
}

TEST(ConstantsTest, FanOffsetsAndRangeChecks) {
  // The ids sit on both sides of each limit: 0 and 1, then 5 and 6. Id 2 shows the spacing, 0x10
  // between groups and 5 between fans, and 255 is the largest byte.
  IdCase const cases[] = {
      {0, std::nullopt, std::nullopt},  // 0 - 1 wraps to 255
      {1, 0x400, 0x469},
      {2, 0x410, 0x46E},
      {5, 0x440, 0x47D},
      {6, std::nullopt, std::nullopt},
      {255, std::nullopt, std::nullopt},
  };
  for (auto const& c : cases) {
    // The cast makes the trace show the id as a number; a byte could be printed as a character.
    SCOPED_TRACE(static_cast<int>(c.id));
    if (c.inputControl) {
      EXPECT_EQ(Constants::inputControlOffset(FanConfigGroupId(c.id)), *c.inputControl);
    } else {
      expectRangeFailure([&] { Constants::inputControlOffset(FanConfigGroupId(c.id)); },
                         kInputControlFunction);
    }
    if (c.speed) {
      EXPECT_EQ(Constants::speedOffset(FanId(c.id)), *c.speed);
    } else {
      expectRangeFailure([&] { Constants::speedOffset(FanId(c.id)); }, kSpeedFunction);
    }
  }
}

TEST(ConstantsTest, FixedAndTemperatureOffsets) {
  // The fixed offsets are constexpr, so a wrong value here stops the build instead of failing at
  // run time.
  static_assert(Constants::tempControl0() == 0x491 && Constants::tempControl1() == 0x492);
  static_assert(Constants::hwmControl() == 0x4E6 && Constants::tempReadFreq() == 0x4E8);
  static_assert(Constants::voltageCalibrationAddr() == 0x4EA);
  EXPECT_EQ(Constants::tempLoOffset(0), 0x495);
  EXPECT_EQ(Constants::tempLoOffset(3), 0x4A1);
  // 255 * 4 + 1173 = 2193 (0x891): the product is taken in int, so it does not wrap at a byte.
  EXPECT_EQ(Constants::tempLoOffset(255), 0x891);
}

// Setting one instance must not show in the other, which would break if the calibration were ever
// moved to static storage.
TEST(ConstantsTest, CalibrationIsPerInstance) {
  auto a = HalSb820::constantsFactory();
  auto b = HalSb820::constantsFactory();
  EXPECT_EQ(a->voltageCalibration(), 0);
  a->voltageCalibrationIs(0x7F);
  EXPECT_EQ(a->voltageCalibration(), 127);
  EXPECT_EQ(b->voltageCalibration(), 0);
  a->voltageCalibrationIs(0xFF);  // stored unmasked
  EXPECT_EQ(a->voltageCalibration(), 255);
}

class ConstantsReflectionTest : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so the same registry entry can be described more than
  // once in one process. _fwkType comes first, the order the header gives for loading.
  void SetUp() override {
    Constants::_fwkType();
    kivInitHalSb820();
  }
};

TEST_F(ConstantsReflectionTest, DescribesTheNineAttributes) {
  auto const* type = Kiv::typeRegistry().type("HalSb820::Constants");
  // Fatal on purpose, since the pointer is dereferenced just below.
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type, Constants::_fwkType());
  EXPECT_EQ(type->nameSpace(), "HalSb820");
  EXPECT_EQ(type->base(), "Kiv::PtrInterface");
  struct Expected {
    char const* name;
    Kiv::AttributeId id;
    char const* type;
    char const* argument;
    bool settable;
  };
  Expected const expected[] = {
      {"inputControlOffset", 130, "U32", "Hardware::FanController::FanConfigGroupId", false},
      {"speedOffset", 131, "U32", "Hardware::FanController::FanId", false},
      {"tempControl0", 132, "U16", "", false},
      {"tempControl1", 133, "U16", "", false},
      {"hwmControl", 134, "U16", "", false},
      {"tempReadFreq", 135, "U16", "", false},
      {"voltageCalibrationAddr", 136, "U16", "", false},
      {"voltageCalibration", 137, "U8", "", true},
      {"tempLoOffset", 138, "U16", "U8", false},
  };
  // Also fatal: the loop indexes attributes() by the length of the expected table, so a shorter
  // list would be read past its end.
  ASSERT_EQ(type->attributes().size(), std::size(expected));
  // The comparison goes by position, so it pins the order of the attributes as well as their
  // contents.
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    auto const& a = type->attributes()[i];
    EXPECT_EQ(a.name, expected[i].name);
    EXPECT_EQ(a.id, expected[i].id) << a.name;
    EXPECT_EQ(a.type, expected[i].type) << a.name;
    EXPECT_EQ(a.argument, expected[i].argument) << a.name;
    EXPECT_EQ(a.settable, expected[i].settable) << a.name;
  }
  // Creates an object by type name alone, through the registered constructor; the cast yields null
  // if the object is not a Constants.
  auto made = Kiv::newInstance("HalSb820::Constants", {});
  EXPECT_NE(Kiv::dynamicCast<Constants>(made), nullptr);
}

// Values cross the reflection interface as decimal text, and an attribute can be named by its
// string or its id.
TEST_F(ConstantsReflectionTest, ReadsAndSets) {
  auto c = HalSb820::constantsFactory();
  EXPECT_EQ(Kiv::attributeRead(*c, "hwmControl"), "1254");
  EXPECT_EQ(Kiv::attributeRead(*c, Constants::kTempReadFreqAttr), "1256");
  EXPECT_EQ(Kiv::attributeRead(*c, "speedOffset", "5"), "1149");
  EXPECT_EQ(Kiv::attributeRead(*c, "tempLoOffset", "255"), "2193");
  // The two exceptions show which stage refused the argument: "6" is a valid byte and fails the
  // range assertion, while "256" does not fit a byte and never reaches tempLoOffset.
  EXPECT_THROW(Kiv::attributeRead(*c, "inputControlOffset", "6"), Kiv::AssertionFailure);
  EXPECT_THROW(Kiv::attributeRead(*c, "tempLoOffset", "256"), Kiv::RangeException);

  Kiv::attributeWrite(*c, "voltageCalibration", "127");
  EXPECT_EQ(c->voltageCalibration(), 127);
  EXPECT_EQ(Kiv::attributeRead(*c, "voltageCalibration"), "127");
  // A text that is not a number must be refused without touching the 127 stored above.
  EXPECT_THROW(Kiv::attributeWrite(*c, "voltageCalibration", "x"), Kiv::RangeException);
  EXPECT_EQ(c->voltageCalibration(), 127);

  // Through a non-const instance, the read-only attribute itself is the reason for refusal.
  EXPECT_THROW(Kiv::attributeWrite(*c, "hwmControl", "1"), Kiv::OperationNotSupportedException);
  Constants const& view = *c;
  // Through a const view, both a read-only and a settable attribute must give the const-instance
  // text, so constness is reported ahead of hwmControl being read-only. "1" would be a valid
  // calibration, which leaves constness as the only ground for refusing it.
  for (char const* name : {"hwmControl", "voltageCalibration"}) {
    try {
      Kiv::attributeWrite(view, name, "1");
      ADD_FAILURE() << name << " set through a const view";
    } catch (Kiv::RangeException const& e) {
      EXPECT_STREQ(e.what(), Kiv::kConstInstanceText);
    }
  }
  EXPECT_EQ(c->voltageCalibration(), 127);
}

}  // namespace
