/*
 * Reads each steered value through ScenarioNode's checks, so a refusal carries the node's path.
 * Flash period and mode accept sets that no single range describes, so they build their own
 * messages.
 */
#include "scenario/SteeredValues.h"

#include <cmath>
#include <sstream>

namespace Sim {

double readSpeedRequest(ScenarioNode const& n) {
  return n.number(SteeringBounds::kSpeedMin, SteeringBounds::kSpeedMax);
}

double readSensorOffset(ScenarioNode const& n) { return n.number(-kInf, kInf); }

double readFlashPeriod(ScenarioNode const& n) {
  if (n.json().is_number()) {
    double const v = n.json().get<double>();
    // Zero is let through apart from the floor; 0.0099 and infinity are refused.
    if (v == 0 || (std::isfinite(v) && v >= SteeringBounds::kMinFlashPeriod)) return v;
  }
  std::ostringstream what;
  what << "must be a number of seconds: 0 (steady light) or at least " << SteeringBounds::kMinFlashPeriod
       << ", not " << describe(n.json());
  n.fail(what.str());
}

std::uint32_t readOpMode(ScenarioNode const& n) {
  if (auto const mode = n.oneOf<std::uint32_t>({{"normalMode", 0}, {"diagsMode", 1}})) return *mode;
  // A string that matched no name gives none here too and reaches the refusal.
  if (auto const v = n.wholeNumber(0, 0xFFFFFFFF)) return static_cast<std::uint32_t>(*v);
  n.fail(R"(must be "normalMode", "diagsMode" or an integer from 0 to 4294967295, not )" +
         describe(n.json()));
}

}  // namespace Sim
