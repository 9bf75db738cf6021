/*
 * Copies the board's records, the chip's present outputs and the watch's counts into one
 * BoardSnapshot stamped with the activity loop's time. The fan and sensor loops run over the
 * Board's own tables and ask the configuration only whether the element is still there, so a
 * removed one keeps its row with configured false. Status records are read first, and values the
 * watch has not seen written are cleared afterwards.
 */
#include "sim/Snapshot.h"

#include "kiv/ActivityManager.h"
#include "published/RecordValues.h"

namespace Sim {

Published::BoardSnapshot snapshot(Board const& board, Chip& chip, StatusWatch const& watch) {
  Published::BoardSnapshot s;
  s.time = Kiv::now();
  auto const& config = *board.config();
  Published::readRecord(s, config);
  auto const& fanController = *config.fanController();
  s.fans.reserve(board.fans().size());
  for (auto const& [id, records] : board.fans()) {
    Published::FanSnapshot& f = s.fans.emplace_back();
    f.id = id;
    f.group = records.entry.group;
    f.label = records.entry.label;
    f.configured = static_cast<bool>(fanController.fanConfig(Hardware::FanController::FanId(id)));
    f.maxRpm = records.entry.maxRpm;
    if (records.envConfig) Published::readRecord(f, *records.envConfig);
    f.target = records.target;
    // A group without a duty register has nothing to peek at; pwm then keeps its initial value.
    if (RegisterMap::hasGroup(f.group)) f.pwm = chip.peek(RegisterMap::dutyRegister(f.group));
    f.rpm = chip.fanRpm(id);
    f.polls = watch.fanSpeeds(id);
    if (records.envStatus) {
      Published::readRecord(f, *records.envStatus);
      // Has to follow readRecord, which fills speed from the record whether or not the agent wrote
      // it.
      if (!f.polls) f.speed.reset();
    }
  }
  s.sensors.reserve(board.sensors().size());
  for (auto const& [input, records] : board.sensors()) {
    Published::SensorSnapshot& x = s.sensors.emplace_back();
    x.input = input;
    x.label = records.entry.label;
    auto const record = config.tempSensor(Hardware::Sb820::Sb820TempInput(input));
    x.configured = static_cast<bool>(record);
    x.offset = records.entry.offset;
    if (record) Published::readRecord(x, *record);
    x.board = chip.sensorTemperature(input);
    auto const counts = watch.sensorCounts(input);
    x.readings = counts.readings;
    x.rejections = counts.rejections;
    if (records.envStatus) {
      Published::readRecord(x, *records.envStatus);
      if (!counts.readings) x.temperature.reset();
      // maxima counts maxTemperature writes only; the time has no counter of its own, so both
      // fields drop together.
      if (!counts.maxima) {
        x.maximum.reset();
        x.maximumTime.reset();
      }
    }
  }
  for (auto const& [name, block] : config.ledBlock()) {
    Published::LedSnapshot& l = s.leds.emplace_back();
    l.name = name.string();
    l.hasRed = block->redOffset() != kNoPin;
    l.hasGreen = block->greenOffset() != kNoPin;
    l.redLit = chip.lit(block->redOffset());
    l.greenLit = chip.lit(block->greenOffset());
    if (auto const& light = block->ledConfig()) Published::readRecord(l, *light);
  }
  return s;
}

}  // namespace Sim
