#include "fandriver/TachSpeedControllerBase.h"

#include "fandriver/TachConversion.h"

namespace FanDriver {

TachSpeedControllerBase::TachSpeedControllerBase(Kiv::Name name, Units::Rpm const& maxRpm,
                                                 unsigned int tachClockHz, unsigned char pulsesPerRevolution)
    : SpeedControllerBase(std::move(name), maxRpm),
      tachClockHz_(tachClockHz),
      pulsesPerRevolution_(pulsesPerRevolution) {}

TachSpeedControllerBase::~TachSpeedControllerBase() = default;

void TachSpeedControllerBase::handleTach(unsigned short count) {
  if (tachClockHz_ == 0 || pulsesPerRevolution_ == 0) {
    doRunFullSpeed();
    return;
  }
  handleSpeedSample(rpmFromTach(count, tachClockHz_, pulsesPerRevolution_));
}

}  // namespace FanDriver
