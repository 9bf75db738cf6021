// Http::BoardHistory: the snapshots of one board that a stream starts with,
// so that a page opened in the middle of a run draws its charts at once.
//
// A board publishes a snapshot at every change, several a second; kept as
// they come, ten minutes would be thousands of snapshots a board, in memory
// and in every page load. Kept instead: one snapshot per step of board time
// (two seconds, the fan poll's period, so that every fan's every poll shows
// in one), the latest of its step, for the last span of board time: at most
// kCapacity snapshots a board, whatever the rate. The dashboard keeps its
// live samples by the same rule, so a page reloaded draws what it drew.
//
// Not thread-safe: the server holds its lock around every use.
#pragma once
#include <cstddef>
#include <deque>
#include <memory>

#include "bridge/http/BoardSnapshot.h"

namespace Http {

class BoardHistory {
 public:
  using Entry = std::shared_ptr<BoardSnapshot const>;

  struct Retention {
    double span;  // seconds of board time kept, back from the newest snapshot
    double step;  // seconds of board time one kept snapshot stands for
  };
  static constexpr Retention kRetention{600.0, 2.0};
  // The span's steps, and the one the span's oldest edge cuts: a bound that
  // holds even for times that are not finite.
  static constexpr std::size_t kCapacity = static_cast<std::size_t>(kRetention.span / kRetention.step) + 1;

  // The board's newest snapshot. Board time never goes back; a snapshot of
  // the newest one's step takes its place.
  void add(Entry snapshot);

  // Oldest first.
  std::deque<Entry>::const_iterator begin() const { return kept_.begin(); }
  std::deque<Entry>::const_iterator end() const { return kept_.end(); }
  std::size_t size() const { return kept_.size(); }

 private:
  std::deque<Entry> kept_;
};

}  // namespace Http
