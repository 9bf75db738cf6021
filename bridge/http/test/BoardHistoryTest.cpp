// What a board's history keeps: the latest snapshot of each two-second step,
// ten minutes of them, and never more than its capacity, whatever the rate
// or the times.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "bridge/http/BoardHistory.h"

namespace {

using Http::BoardHistory;

BoardHistory::Entry at(double time) {
  auto s = std::make_shared<Http::BoardSnapshot>();
  s->time = time;
  return s;
}

std::vector<double> times(BoardHistory const& h) {
  std::vector<double> t;
  for (auto const& s : h) t.push_back(s->time);
  return t;
}

TEST(BoardHistory, KeepsTheLatestSnapshotOfEachStep) {
  BoardHistory h;
  for (double t : {0.0, 0.5, 1.99, 2.0, 3.0, 3.0, 5.5, 9.0}) h.add(at(t));
  EXPECT_EQ(times(h), (std::vector<double>{1.99, 3.0, 5.5, 9.0}));
  // The newest stands for its step until the next one comes.
  h.add(at(9.75));
  EXPECT_EQ(times(h).back(), 9.75);
  EXPECT_EQ(h.size(), 4u);
}

// A board publishing eight times a second for half an hour: ten minutes
// kept, one snapshot a step, the newest last.
TEST(BoardHistory, TenMinutesAtMostWhateverTheRate) {
  BoardHistory h;
  double const end = 1800.0;
  for (int i = 0; i <= 8 * 1800; ++i) h.add(at(i / 8.0));
  std::vector<double> const kept = times(h);
  ASSERT_EQ(kept.size(), BoardHistory::kCapacity);
  EXPECT_EQ(kept.back(), end);
  EXPECT_GE(kept.front(), end - BoardHistory::kRetention.span);
  for (std::size_t i = 1; i + 1 < kept.size(); ++i) {
    EXPECT_EQ(std::fmod(kept[i], BoardHistory::kRetention.step), BoardHistory::kRetention.step - 1 / 8.0)
        << "not the last of its step: " << kept[i];
  }
}

TEST(BoardHistory, TimesThatAreNotFiniteStayBounded) {
  for (double odd : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    BoardHistory h;
    for (int i = 0; i < 1000; ++i) h.add(at(i % 3 ? odd : i));
    EXPECT_LE(h.size(), BoardHistory::kCapacity) << odd;
  }
}

}  // namespace
