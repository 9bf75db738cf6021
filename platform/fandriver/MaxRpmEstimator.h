// FanDriver::MaxRpmEstimator: measures a fan's real full speed. Pure; the
// speed controller owns one and feeds it while its estimatingMaxRpm
// attribute is on, holding the duty at maxPwm meanwhile.
//
// The fan has reached full speed once kSettledSamples successive samples lie
// within kSettledSpread of their mean (wider than one tach count at full
// speed, 1.5 % for a 10000 rpm fan with 2 pulses, or noise alone would keep
// it waiting). The mean is then the measured maximum;
// a slot may take several fan models, so when a rated figure (the configured
// maximum or one of the alternates) lies within kRatedMatch of it, that
// figure is taken instead: the rating is more exact than a few noisy samples.
#pragma once
#include <array>
#include <cstddef>
#include <optional>
#include <vector>

namespace FanDriver {

class MaxRpmEstimator {
 public:
  static constexpr std::size_t kSettledSamples = 3;
  static constexpr double kSettledSpread = 0.02;  // of the mean
  static constexpr double kRatedMatch = 0.10;     // of the measured maximum

  void reset() { count_ = 0; }
  // Adds one plausible sample; returns the mean once the fan has settled.
  std::optional<double> sampleIs(double rpm);

  // The rated figure nearest to the measured maximum if one is within
  // kRatedMatch of it, otherwise the measured maximum itself.
  static double ratedMaxRpm(double measured, std::vector<double> const& rated);

 private:
  std::array<double, kSettledSamples> samples_{};
  std::size_t count_ = 0;
};

}  // namespace FanDriver
