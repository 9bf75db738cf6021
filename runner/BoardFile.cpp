/*
 * Reads a scenario file and reduces it to the board a runner serves, collecting warnings about
 * what is ignored and what the chip cannot do. loadBoardFile() warns of events, bus faults and the
 * end time, then empties the first two. The helpers only append to the warnings and leave the
 * board as it is. The general scenario checks run last, on what remains.
 */
#include "runner/BoardFile.h"

#include "scenario/RegisterMap.h"
#include "scenario/ScenarioWarnings.h"

namespace Runner {

namespace {

// Compares with a default-constructed record, so a key written with its default value counts as
// not given. A field added to FanPhysics needs a term here, or giving it alone draws no warning.
bool physicsGiven(Sim::FanPhysics const& p) {
  Sim::FanPhysics const d;
  return p.fullRpm != d.fullRpm || p.stallDuty != d.stallDuty || p.minRpm != d.minRpm || p.tauUp != d.tauUp ||
         p.tauDown != d.tauDown || p.noise != d.noise;
}

bool physicsGiven(Sim::SensorPhysics const& p) {
  Sim::SensorPhysics const d;
  return p.ambient != d.ambient || p.load != d.load || p.capacity != d.capacity || p.cooling != d.cooling ||
         p.still != d.still || p.start != d.start || p.fans != d.fans;
}

// Elements the chip has no registers for: the agent's set-up of such a fan
// fails its range check, and such a sensor reads plain storage.
void outsideTheChip(Sim::Scenario const& s, std::vector<std::string>& warnings) {
  for (std::size_t i = 0; i < s.fans.size(); ++i) {
    Sim::FanEntry const& f = s.fans[i];
    std::string const where = "fans[" + std::to_string(i) + "]";
    // The 1 to 5 in this text and the next is written out, unlike the sensor range, which follows
    // kTempInputs; keep it in step with hasFan() and hasGroup().
    if (!Sim::RegisterMap::hasFan(f.id)) {
      warnings.push_back(where + ": the chip has tach registers for fans 1 to 5 only; fan " +
                         std::to_string(f.id) + " cannot be set up");
    }
    // Not an else: a fan whose id and group are both out of range gets both warnings.
    if (!Sim::RegisterMap::hasGroup(f.group)) {
      warnings.push_back(where + ": the chip has PWM outputs for groups 1 to 5 only; fan " +
                         std::to_string(f.id) + " on group " + std::to_string(f.group) + " cannot be set up");
    }
  }
  for (std::size_t i = 0; i < s.sensors.size(); ++i) {
    if (!Sim::RegisterMap::hasTempInput(s.sensors[i].input)) {
      warnings.push_back("sensors[" + std::to_string(i) + "]: the chip has temperature inputs 0 to " +
                         std::to_string(Sim::RegisterMap::kTempInputs - 1) + " only");
    }
  }
}

// Only warns: the ignored values stay in the returned board. A value equal to the one tested for,
// such as the default seed, gives no warning.
void chipKeysIgnored(Sim::Scenario const& s, std::vector<std::string>& warnings) {
  std::string const why = "ignored: the chip on the bus has its own";
  if (s.chip != Sim::ChipKind::model) warnings.push_back("chip: " + why);
  if (!s.registers.empty()) warnings.push_back("registers: " + why + "; its registers are its own");
  if (s.calibration != 0) {
    warnings.push_back("calibration: " + why + "; the agent reads the chip's own calibration byte");
  }
  if (s.seed != Sim::Scenario{}.seed) warnings.push_back("seed: " + why);
  for (std::size_t i = 0; i < s.fans.size(); ++i) {
    if (physicsGiven(s.fans[i].physics)) {
      warnings.emplace_back("fans[" + std::to_string(i) + "]: the model chip's physics keys are " + why);
    }
  }
  for (std::size_t i = 0; i < s.sensors.size(); ++i) {
    if (physicsGiven(s.sensors[i].physics)) {
      warnings.emplace_back("sensors[" + std::to_string(i) + "]: the model chip's physics keys are " + why);
    }
  }
}

}  // namespace

BoardFile loadBoardFile(std::string const& path, ChipKeys chipKeys) {
  BoardFile file{Sim::loadScenario(path), {}};
  Sim::Scenario& s = file.board;
  std::vector<std::string>& warnings = file.warnings;
  // Has to come before the clear() calls below, since the text counts the events.
  if (!s.events.empty()) {
    warnings.push_back("events: ignored: a board file describes a board, and its timeline of " +
                       std::to_string(s.events.size()) + " events is not played");
  }
  if (!s.busFaults.empty()) warnings.emplace_back("busFaults: ignored: the runner injects no bus faults");
  if (s.until != Sim::Scenario{}.until) {
    warnings.emplace_back("until: ignored: the runner runs until it is stopped (--until gives it an end)");
  }
  if (chipKeys == ChipKeys::ignored) chipKeysIgnored(s, warnings);
  s.events.clear();
  s.busFaults.clear();
  // Runs after the clear() calls, so these last checks see no events or bus faults.
  outsideTheChip(s, warnings);
  for (auto const& w : Sim::scenarioWarnings(s, false)) warnings.push_back(w.where + ": " + w.what);
  return file;
}

}  // namespace Runner
