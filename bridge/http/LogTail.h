// Http::LogTail: the event-log lines a stream starts with, so that a page
// opened in the middle of a run shows what happened lately.
//
// Lines come at very different rates: register accesses and status lines
// many a second, LED changes and traces as often as a timer fires, the lines
// a reader looks for (an action, an error, a warning, a mount, the board)
// a few a run. One tail for all would be register traffic alone after a few
// seconds; so each kind keeps its own last kLinesPerKind lines, and lines()
// hands them back merged in the order they came. A line's kind is its "ev"
// (the event log's second key, after "t"); a line without one is of the
// rarer kinds.
//
// Not thread-safe: the server holds its lock around every use.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace Http {

class LogTail {
 public:
  static constexpr std::size_t kLinesPerKind = 200;

  // One event-log line, JSON text (as a stream's "log" event carries it).
  void add(std::string line);
  // Every line kept, oldest first.
  std::vector<std::string> lines() const;

 private:
  enum Kind : std::size_t { kRegisters, kStatus, kLed, kTrace, kOther, kKinds };
  static Kind kindOf(std::string_view line);

  struct Line {
    std::uint64_t order;
    std::string text;
  };
  std::array<std::deque<Line>, kKinds> kept_;
  std::uint64_t added_ = 0;
};

}  // namespace Http
