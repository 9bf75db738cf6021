// Reading the board's records into what it publishes (BoardSnapshot.h).
//
// Each call fills the fields one record holds, as the record holds them now;
// whoever builds a snapshot adds what no record holds (the chip's rotor, the
// counts of what was published) and drops what the agent has not yet
// written. The state database's bridge, which mirrors each record as it is,
// reads through the same calls.
#pragma once
#include "environment/CoolingFanConfig.h"
#include "environment/CoolingFanStatus.h"
#include "environment/TempSensorStatus.h"
#include "hardware/LedConfig.h"
#include "hardware/Sb820Config.h"
#include "hardware/Sb820TempSensor.h"
#include "published/BoardSnapshot.h"

namespace Published {

// The mode.
void readRecord(BoardSnapshot& board, Hardware::Sb820::Sb820Config const& config);
// The speed requested.
void readRecord(FanSnapshot& fan, Environment::Cooling::FanConfig const& request);
// The published speed and health.
void readRecord(FanSnapshot& fan, Environment::Cooling::FanStatus const& status);
// The offset.
void readRecord(SensorSnapshot& sensor, Hardware::Sb820::Sb820TempSensor const& record);
// The published temperature, maximum and its time, and health.
void readRecord(SensorSnapshot& sensor, Environment::Temperature::TempSensorStatus const& status);
// The light setting.
void readRecord(LedSnapshot& led, Hardware::Led::LedConfig const& light);

}  // namespace Published
