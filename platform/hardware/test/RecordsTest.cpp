// The outside records: collections keyed by their members, notification of
// every setter call, identifiers that print as numbers, and the units.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "environment/CoolingFanStatus.h"
#include "environment/TempSensorStatus.h"
#include "hardware/Sb820Config.h"
#include "kiv/Exception.h"
#include "units/Celsius.h"
#include "units/FanSpeed.h"

namespace {

using Hardware::FanController::FanConfig;
using Hardware::FanController::FanId;
using Hardware::Sb820::Sb820Config;

// Writes each callback into one list, so that a test can compare kind, order and number at once.
// The keyed form adds the block's name, and the star marks the immediate form.
struct ConfigSpy : Sb820Config::NotifieeConst {
  std::vector<std::string> calls;
  void onOpMode() override { calls.emplace_back("opMode"); }
  void onLedBlock(Kiv::Name n) override { calls.push_back("ledBlock:" + n.string()); }
  void onLedBlock() override { calls.emplace_back("ledBlock"); }
  void onLedBlockkivImmediate() override { calls.emplace_back("ledBlock*"); }
};

TEST(Records, SettersNotifyEveryCallAndCollectionsNotifyByKey) {
  auto config = Kiv::make<Sb820Config>("config");
  auto spy = Kiv::make<ConfigSpy>();
  // The spy is attached and made active before the first setter runs, so the list covers every
  // change below.
  spy->notifierIs(config);
  spy->isRegisteredNotifieeIs(true);
  spy->hasNotificationActiveIs(true);

  config->opModeIs(1);
  // Setting the same value again must notify again; the setter does not compare old and new.
  config->opModeIs(1);
  config->ledBlockIs(Kiv::make<Hardware::Sb820::LedBlock>("status"));
  config->ledBlockAllIs({});
  // The collection has just been emptied, so there is no block to hand back and the result is
  // null.
  EXPECT_EQ(config->ledBlockDel("status"), nullptr);
  EXPECT_EQ(spy->calls, (std::vector<std::string>{"opMode", "opMode", "ledBlock:status", "ledBlock",
                                                  "ledBlock*", "ledBlock"}));
}

TEST(Records, FanCollectionIsKeyedByIdAndIteratesInKeyOrder) {
  auto controller = Kiv::make<Hardware::Sb820::FanController>("fanController");
  // Fan 3 goes in before fan 1, so the order 1, 3 below can come only from the keys, not from
  // insertion.
  controller->fanConfigIs(Kiv::make<FanConfig>("fan3", FanId(3)));
  controller->fanConfigIs(Kiv::make<FanConfig>("fan1", FanId(1)));
  std::vector<int> keys;
  for (auto const& [id, fan] : controller->fanConfig()) keys.push_back(id.value());
  EXPECT_EQ(keys, (std::vector<int>{1, 3}));
  EXPECT_EQ(controller->fanConfig(FanId(3))->name(), Kiv::Name("fan3"));
  EXPECT_EQ(controller->fanConfig(FanId(2)), nullptr);
  // A null fan has no id to serve as its key, so it is refused with an exception, whereas looking
  // up an absent id just gives null.
  EXPECT_THROW(controller->fanConfigIs(nullptr), Kiv::RangeException);
}

// A plain U8 would be streamed as a character, here two unprintable ones; the identifier's own
// operator converts it to a number first.
TEST(Records, IdentifiersPrintAsNumbers) {
  std::ostringstream s;
  s << FanId(7) << ' ' << Hardware::Sb820::Sb820TempInput(0);
  EXPECT_EQ(s.str(), "7 0");
}

TEST(Records, FanSpeedRefusesValuesOutsideZeroToHundred) {
  EXPECT_NO_THROW(Environment::FanSpeed(0.0));
  EXPECT_NO_THROW(Environment::FanSpeed(100.0));
  // Both limits are allowed, so the bad values lie just outside them. NaN compares false with
  // either limit and must be refused all the same, with the same message.
  for (double bad : {-0.001, 100.5, 101.0, std::nan("")}) {
    try {
      // The variable needs a name: FanSpeed(bad) alone as a statement would declare a new variable
      // called bad instead of converting the value.
      Environment::FanSpeed speed(bad);
      ADD_FAILURE() << bad;
    } catch (Kiv::RangeException const& e) {
      EXPECT_STREQ(e.what(), "FanSpeed::value < FanSpeed::min or > FanSpeed::max not allowed");
    }
  }
}

TEST(Records, CelsiusTextRoundTripsAndRejectsJunk) {
  Units::Celsius c;
  Kiv::strepToValue(Kiv::String8("23.792"), &c);
  EXPECT_DOUBLE_EQ(c.value(), 23.792);
  EXPECT_EQ(Units::valueToStrep(Units::Celsius(-40.0)), "-40");
  EXPECT_THROW(Kiv::strepToValue(Kiv::String8("abc"), &c), Kiv::RangeException);
  try {
    Kiv::strepToValue(Kiv::String8("21.5x"), &c);
    ADD_FAILURE();
  } catch (Kiv::RangeException const& e) {
    // Columns count from 0: "21.5" fills columns 0 to 3, so the x stands at column 4.
    EXPECT_STREQ(e.what(), "junk at column 4 deserializing 21.5x");
  }
}

TEST(Records, StatusRecordsStartUnknown) {
  auto status = Kiv::make<Environment::Temperature::TempSensorStatus>("inlet");
  EXPECT_EQ(status->hwStatus(), Environment::Temperature::TempSensorStatus::hwStatusUnknown);
  // Starting from minus infinity, any finite first reading is greater than the recorded maximum.
  EXPECT_EQ(status->maxTemperature().value(), -std::numeric_limits<double>::infinity());
}

}  // namespace
