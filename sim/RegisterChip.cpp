#include "sim/RegisterChip.h"

namespace Sim {

RegisterChip::RegisterChip(Scenario const& scenario) : file_(Kiv::make<Fru::RegisterFile>()) {
  file_->recordingIs(false);
  if (!scenario.registers.count(kCalibrationRegister)) file_->byteIs(kCalibrationRegister, scenario.calibration);
  for (auto const& [offset, value] : scenario.registers) file_->byteIs(offset, value);
}

}  // namespace Sim
