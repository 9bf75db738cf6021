/*
 * Compares fans and sensors with the register map and prints a warning for each part the chip
 * lacks. The same two checks serve the board's initial elements and those that timeline events
 * bring in, with a path such as fans[2] to show where in the scenario the element stands. Nothing
 * is changed or refused.
 */
#include "sim/UnmodelledWarnings.h"

#include <iostream>

#include "scenario/RegisterMap.h"

namespace Sim {

void warnUnmodelled(Scenario const& scenario) {
  if (scenario.chip != ChipKind::model) return;
  auto fan = [&](FanEntry const& f, std::string const& where) {
    if (!RegisterMap::hasFan(f.id)) {
      std::cerr << "sb820-sim: warning: " << where
                << ": the chip has tach registers for fans 1 to 5 only; fan " << f.id
                << " turns but cannot be measured\n";
    }
    // Independent of the tach check: fan 7 on group 6 gets both warnings.
    if (!RegisterMap::hasGroup(f.group)) {
      std::cerr << "sb820-sim: warning: " << where
                << ": the chip has PWM outputs for groups 1 to 5 only; fan " << f.id << " on group "
                << f.group << " runs at full speed\n";
    }
  };
  auto sensor = [&](SensorEntry const& x, std::string const& where) {
    if (!RegisterMap::hasTempInput(x.input)) {
      std::cerr << "sb820-sim: warning: " << where << ": the chip has temperature inputs 0 to "
                << RegisterMap::kTempInputs - 1 << " only; the registers of input " << x.input
                << " are plain storage\n";
    }
  };
  for (std::size_t i = 0; i < scenario.fans.size(); ++i)
    fan(scenario.fans[i], "fans[" + std::to_string(i) + "]");
  for (std::size_t i = 0; i < scenario.sensors.size(); ++i) {
    sensor(scenario.sensors[i], "sensors[" + std::to_string(i) + "]");
  }
  for (std::size_t i = 0; i < scenario.events.size(); ++i) {
    std::string const where = "events[" + std::to_string(i) + "]." + actionName(scenario.events[i].action);
    // get_if gives null when the event's argument has another type, so events that carry neither a
    // fan nor a sensor pass silently.
    if (auto const* f = std::get_if<FanEntry>(&scenario.events[i].arg)) fan(*f, where);
    if (auto const* x = std::get_if<SensorEntry>(&scenario.events[i].arg)) sensor(*x, where);
  }
}

}  // namespace Sim
