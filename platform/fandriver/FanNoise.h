// FanDriver::FanNoise: what a speed controller believes about its tach's
// noise, and the gate beyond which a reading is news rather than noise.
// Pure; the law's estimator owns one.
//
// A tach measures a period, and its jitter is a share of it: the noise in
// rpm grows with the speed, jitter(y) = share * max(y, floorShareOfMax *
// maxRpm), at most maxShareOfMax of maxRpm. On top comes the rounding of
// the count: a reading is K / count, so one count is worth q = y^2 / K at
// y (1.5 % at full speed and 0.13 % at 30 % of a 10,000 rpm fan on the
// chip's tach), a uniform error of variance q^2 / 12. So
//   sigma(y)^2 = jitter(y)^2 + q(y)^2 / 12.
// Evidence rule: the share is learned from the settled readings of a hold
// only (their scatter about the hold's mean is the noise and nothing
// else), with the rounding's share taken out, in a running mean of their
// squares (the initial share counting for priorReadings readings, each
// reading at least learningWeight: the mean of the first readings, then
// one that follows a fan whose noise changes), each reading counting at
// most clipSigmas sigma (a reading of Gaussian noise so clipped keeps a
// known share of its variance, made up for), so that a fan drifting
// within the gate cannot widen its own gate as fast as it drifts.
// Readings of a moving rotor, a stopped one, or the first after a gap
// teach it nothing.
//
// The gate: gateSigmas sigma, at least minGateOfMax of maxRpm and
// minGateCounts tach counts at that speed (one count's step is no change).
#pragma once
#include <algorithm>
#include <cmath>

#include "fandriver/LawTuning.h"

namespace FanDriver {

class FanNoise {
 public:
  // Tuned by that group of a table that outlives it (the active one by default).
  explicit FanNoise(LawTuning::Noise const& tuning = lawTuning().noise) : t_(&tuning) { reset(); }
  void reset() {
    share_ = t_->initialShare;
    readings_ = 0.0;
  }

  // The sensor's counts: a reading is rpmTimesCount / count (0: no counts).
  void tachConstantIs(double rpmTimesCount) { tachConstant_ = rpmTimesCount > 0.0 ? rpmTimesCount : 0.0; }
  double tachConstant() const { return tachConstant_; }

  double share() const { return share_; }
  double sigmaAt(double rpm, double maxRpm) const {
    double const jitter =
        std::min(share_ * std::max(rpm, t_->floorShareOfMax * maxRpm), t_->maxShareOfMax * maxRpm);
    return std::sqrt(jitter * jitter + roundingVariance(rpm));
  }
  double gateAt(double rpm, double maxRpm) const { return gateAt(rpm, maxRpm, sigmaAt(rpm, maxRpm)); }
  // The same, sigma at rpm already known.
  double gateAt(double rpm, double maxRpm, double sigma) const {
    double const count = tachConstant_ > 0.0 ? rpm * rpm / tachConstant_ : 0.0;
    return std::max({t_->gateSigmas * sigma, t_->minGateOfMax * maxRpm, t_->minGateCounts * count});
  }
  // One settled hold reading, `innovation` off the hold's mean at speed `rpm`.
  void readingIs(double innovation, double rpm, double maxRpm);

 private:
  double roundingVariance(double rpm) const {
    if (!(tachConstant_ > 0.0)) return 0.0;
    double const step = rpm * rpm / tachConstant_;
    return step * step / 12.0;
  }
  double clippedShare();

  LawTuning::Noise const* t_;
  double share_ = 0.0;
  double readings_ = 0.0;      // learned from since the reset
  double tachConstant_ = 0.0;  // rpm times count
  double clippedAt_ = 0.0;     // the clip the share below is for
  double clippedShare_ = 1.0;
};

}  // namespace FanDriver
