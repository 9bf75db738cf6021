#include "fandriver/TachSpeedControllerBase.h"

#include "fandriver/LawTuning.h"
#include "fandriver/TachConversion.h"

namespace FanDriver {

TachSpeedControllerBase::TachSpeedControllerBase(Kiv::Name name, Units::Rpm const& maxRpm,
                                                 unsigned int tachClockHz, unsigned char pulsesPerRevolution)
    : SpeedControllerBase(std::move(name), maxRpm),
      tachClockHz_(tachClockHz),
      pulsesPerRevolution_(pulsesPerRevolution) {
  // rpm = 60 * clock / (count * pulses): one count less is a faster fan by
  // rpm^2 / (60 * clock / pulses), the tach's resolution at that speed.
  if (tachClockHz_ != 0 && pulsesPerRevolution_ != 0)
    speedResolutionIs(60.0 * tachClockHz_ / pulsesPerRevolution_);
}

TachSpeedControllerBase::~TachSpeedControllerBase() = default;

void TachSpeedControllerBase::handleTach(unsigned short count) {
  handleTach(count, lawTuning().lag.pollSeconds);
}

void TachSpeedControllerBase::handleTach(unsigned short count, double secondsSinceLastCount) {
  if (tachClockHz_ == 0 || pulsesPerRevolution_ == 0) {
    doRunFullSpeed();
    return;
  }
  handleSpeedSample(rpmFromTach(count, tachClockHz_, pulsesPerRevolution_), secondsSinceLastCount);
}

}  // namespace FanDriver
