/*
 * Fills a register file with the scenario's calibration byte, then its register bytes, which
 * prevail at equal offsets.
 */
#include "sim/RegisterChip.h"

#include "scenario/RegisterMap.h"

namespace Sim {

RegisterChip::RegisterChip(Scenario const& scenario) : file_(Kiv::make<Fru::RegisterFile>()) {
  file_->recordingIs(false);
  file_->byteIs(RegisterMap::kCalibration, scenario.calibration);
  for (auto const& [offset, value] : scenario.registers) file_->byteIs(offset, value);
}

}  // namespace Sim
