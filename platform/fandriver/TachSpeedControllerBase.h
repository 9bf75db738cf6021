// FanDriver::TachSpeedControllerBase: a speed controller for a fan with a
// tachometer output. Each poll hands it the tach count (handleTach); it
// converts the count to rpm (TachConversion.h) and runs one control step of
// its base, after which pwm() and fanSpeed() hold this poll's values.
//
// The count is the number of ticks of a tachClockHz clock during one tach
// pulse; 0xFFFF (no pulse) is a stopped fan. A count standing for more than
// twice maxRpm (a count of 1, say) is a glitch and leaves the measurement as
// it was. With 0 pulses per revolution or a 0 Hz tach clock nothing can be
// measured: the duty stays at maxPwm. The time since the last count tells
// the law whether the two are a poll apart: its lag is learned and its
// prediction made only over a regular poll.
#pragma once
#include "fandriver/SpeedControllerBase.h"

namespace FanDriver {

class TachSpeedControllerBase : public SpeedControllerBase {
 public:
  class NotifieeConst : public Kiv::NotifieeOf<TachSpeedControllerBase, SpeedControllerBase::NotifieeConst> {
  };
  class Notifiee : public Kiv::MutableNotifieeOf<NotifieeConst> {};

  TachSpeedControllerBase(Kiv::Name name, Units::Rpm const& maxRpm, unsigned int tachClockHz,
                          unsigned char pulsesPerRevolution);

  // One count, read `secondsSinceLastCount` after the one before it (the
  // first: after the fan's set-up); without it, a poll period after it.
  void handleTach(unsigned short count, double secondsSinceLastCount);
  void handleTach(unsigned short count);

  U32 tachClockHz() const { return tachClockHz_; }
  U8 pulsesPerRevolution() const { return pulsesPerRevolution_; }

 protected:
  ~TachSpeedControllerBase() override;

 private:
  U32 tachClockHz_;
  U8 pulsesPerRevolution_;
};

}  // namespace FanDriver
