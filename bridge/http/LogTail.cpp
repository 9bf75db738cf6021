/*
 * Sorts each line into a queue by its kind, numbers it on arrival, and merges the queues by those
 * numbers when asked.
 */
#include "bridge/http/LogTail.h"

namespace Http {

// Matches the key exactly, without spaces: {"t":1,"ev":"led"} gives kLed, an unlisted name kOther.
LogTail::Kind LogTail::kindOf(std::string_view line) {
  static constexpr std::string_view key = R"("ev":")";
  std::size_t const at = line.find(key);
  if (at == std::string_view::npos) return kOther;
  std::string_view const rest = line.substr(at + key.size());
  std::string_view const ev = rest.substr(0, rest.find('"'));
  struct Named {
    std::string_view ev;
    Kind kind;
  };
  static constexpr Named kinds[] = {{"read", kRegisters}, {"write", kRegisters}, {"aux", kRegisters},
                                    {"status", kStatus},  {"led", kLed},         {"trace", kTrace}};
  for (Named const& k : kinds) {
    if (k.ev == ev) return k.kind;
  }
  return kOther;
}

void LogTail::add(std::string line) {
  // The kind is read before the line is moved away below.
  std::deque<Line>& tail = kept_[kindOf(line)];
  tail.push_back(Line{added_++, std::move(line)});
  if (tail.size() > kLinesPerKind) tail.pop_front();
}

std::vector<std::string> LogTail::lines() const {
  std::vector<std::string> merged;
  std::array<std::size_t, kKinds> next{};
  for (;;) {
    std::size_t oldest = kKinds;
    for (std::size_t k = 0; k < kKinds; ++k) {
      // Each queue is already in order, so comparing their next lines is enough: of 7 and 4, 4
      // goes first.
      if (next[k] < kept_[k].size() &&
          (oldest == kKinds || kept_[k][next[k]].order < kept_[oldest][next[oldest]].order)) {
        oldest = k;
      }
    }
    if (oldest == kKinds) return merged;
    merged.push_back(kept_[oldest][next[oldest]++].text);
  }
}

}  // namespace Http
