// Kiv::ScopeExit runs its action however the scope ends.
#include "kiv/ScopeExit.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(ScopeExit, RunsOnReturnAndDuringUnwinding) {
  int runs = 0;
  auto pass = [&](bool fail) {
    Kiv::ScopeExit const count([&] { ++runs; });
    if (fail) throw std::runtime_error("bus gone");
    return runs;
  };
  EXPECT_EQ(pass(false), 0);  // not before the scope ends
  EXPECT_EQ(runs, 1);
  EXPECT_THROW(pass(true), std::runtime_error);
  EXPECT_EQ(runs, 2);
}

}  // namespace
