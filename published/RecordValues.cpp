/*
 * Copies the fields of single records into the plain snapshot structs, one overload per record
 * kind. Each overload writes only its own fields and leaves the rest of the snapshot as it was, so
 * a fan's request and its status can be read in either order, or one without the other.
 */
#include "published/RecordValues.h"

namespace Published {

void readRecord(BoardSnapshot& board, Hardware::Sb820::Sb820Config const& config) {
  board.opMode = config.opMode();
}

void readRecord(FanSnapshot& fan, Environment::Cooling::FanConfig const& request) {
  fan.request = request.speed();
}

void readRecord(FanSnapshot& fan, Environment::Cooling::FanStatus const& status) {
  fan.speed = status.speed().value();
  // The assignment fills the optional even for code 0, so an unknown health differs from an empty
  // one, which means no status was read.
  fan.health = static_cast<unsigned>(status.hwStatus());
}

void readRecord(SensorSnapshot& sensor, Hardware::Sb820::Sb820TempSensor const& record) {
  sensor.offset = record.offset().value();
}

void readRecord(SensorSnapshot& sensor, Environment::Temperature::TempSensorStatus const& status) {
  sensor.temperature = status.temperature().value();
  sensor.maximum = status.maxTemperature().value();
  sensor.maximumTime = status.maxTemperatureTime();
  sensor.health = static_cast<unsigned>(status.hwStatus());
}

void readRecord(LedSnapshot& led, Hardware::Led::LedConfig const& light) {
  auto const& setting = light.lightSetting();
  led.settingGreen = setting.greenLit;
  led.settingRed = setting.redLit;
  led.settingRedGreen = setting.redGreenLit;
  led.flashPeriod = setting.flashPeriod;
}

}  // namespace Published
