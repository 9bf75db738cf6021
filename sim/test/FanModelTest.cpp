// One fan's rotor on the model chip: its curve, its lag up and down, a
// stall, and the tach count it shows.
#include <gtest/gtest.h>

#include <cmath>

#include "sim/model/FanModel.h"
#include "sim/test/ModelInputsFixture.h"

namespace {

using ModelTest::fan;

TEST(FanModel, CurveLagStallAndTach) {
  Sim::Model::FanModel m(fan(), 0.0, 0.0);
  EXPECT_EQ(m.rpm(0.0), 0.0);
  EXPECT_EQ(m.steadyRpm(0.14), 0.0) << "below the stall duty (15 %)";
  EXPECT_DOUBLE_EQ(m.steadyRpm(0.575), 5000.0) << "linear from the stall duty to full duty";
  EXPECT_DOUBLE_EQ(m.steadyRpm(1.0), 10000.0);
  Sim::Model::FanInput jumpy = fan();
  jumpy.minRpm = 2000;
  EXPECT_DOUBLE_EQ(Sim::Model::FanModel(jumpy, 0.0, 0.0).steadyRpm(0.15), 2000.0);
  EXPECT_EQ(Sim::Model::FanModel(jumpy, 0.0, 0.0).steadyRpm(0.149), 0.0);

  // Up with tauUp 1.5 s, down with tauDown 3 s: 63 % of the step after one time constant.
  m.dutyIs(1.0, 0.0);
  EXPECT_NEAR(m.rpm(1.5), 10000.0 * (1 - std::exp(-1.0)), 1e-9);
  double const top = m.rpm(21.5);
  m.dutyIs(0.5, 21.5);
  double const target = m.steadyRpm(0.5);
  EXPECT_NEAR(m.rpm(24.5), target + (top - target) * std::exp(-1.0), 1e-9);

  EXPECT_EQ(m.tachCount(24.5, 0.0), std::lround(60 * 22700.0 / (m.rpm(24.5) * 2)));
  m.stalledIs(true, 25.0);
  EXPECT_EQ(m.rpm(25.0), 0.0) << "a blocked rotor stands at once";
  EXPECT_EQ(m.rpm(26.0), 0.0);
  EXPECT_EQ(m.tachCount(26.0, 0.0), 0xFFFF);
  m.stalledIs(false, 26.0);
  EXPECT_NEAR(m.rpm(27.5), target * (1 - std::exp(-1.0)), 1e-9) << "spins up again from rest";
  m.dutyIs(0.0, 30.0);
  EXPECT_GT(m.rpm(40.0), 0.0);
  EXPECT_EQ(m.rpm(60.0), 0.0) << "a coasting rotor comes to rest";

  // Too slow for the 16-bit counter: read as standing.
  Sim::Model::FanModel slow(fan(), 0.0, 0.0);
  EXPECT_EQ(slow.tachCount(1.0, 0.0), 0xFFFF);
}

}  // namespace
