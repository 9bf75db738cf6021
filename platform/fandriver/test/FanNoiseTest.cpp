// FanDriver::FanNoise: the tach's noise at a speed, the gate beyond which
// a reading is news, and how the jitter is learned from a hold's readings.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "fandriver/FanNoise.h"
#include "fandriver/LawTuning.h"

namespace {

using namespace FanDriver;

constexpr double kMax = 10000;
constexpr double kTachConstant = 60.0 * 22700 / 2;  // rpm times count on the chip's tach

// The jitter grows with the speed (down to a floor), the count's rounding
// with its square; the gate is the larger of four sigmas, a hundredth of
// the maximum and two counts.
TEST(FanNoiseTest, SigmaIsJitterAndRoundingAndTheGateHasFloors) {
  LawTuning::Noise const& t = kDefaultLawTuning.noise;
  FanNoise noise;
  noise.tachConstantIs(kTachConstant);
  struct Case {
    double rpm;
    double jitter;                                        // rpm
  } const cases[] = {{10000, 50}, {3000, 15}, {500, 5}};  // the floor: a tenth of the maximum's
  for (auto const& k : cases) {
    double const count = k.rpm * k.rpm / kTachConstant;
    double const sigma = std::sqrt(k.jitter * k.jitter + count * count / 12.0);
    EXPECT_NEAR(noise.sigmaAt(k.rpm, kMax), sigma, 1e-9) << k.rpm;
    EXPECT_NEAR(noise.gateAt(k.rpm, kMax),
                std::max({t.gateSigmas * sigma, t.minGateOfMax * kMax, t.minGateCounts * count}), 1e-9)
        << k.rpm;
  }
}

// Settled readings of a known noise teach its share, the count's rounding
// taken out; a reading far off (a drift the gate has not caught yet)
// counts at most clipSigmas; a fan whose noise changes is followed.
TEST(FanNoiseTest, TheJitterIsLearnedFromSettledReadingsOneFarOffCountsLittle) {
  std::mt19937 rng(7);
  std::normal_distribution<double> gauss;
  FanNoise noise;
  noise.tachConstantIs(kTachConstant);
  auto const learn = [&](double share, int n) {
    for (int k = 0; k < n; ++k) noise.readingIs(share * 5000 * gauss(rng), 5000, kMax);
  };
  learn(0.009, 400);
  EXPECT_NEAR(noise.share(), 0.009, 0.0015);
  double const learned = noise.share();
  noise.readingIs(1000, 5000, kMax);  // 20 sigmas off
  double const clip = kDefaultLawTuning.noise.clipSigmas;
  EXPECT_LT(noise.share(), learned * std::sqrt(1.0 + kDefaultLawTuning.noise.learningWeight * clip * clip));
  learn(0.003, 300);
  EXPECT_NEAR(noise.share(), 0.003, 0.001);
}

}  // namespace
