// FanDriver::HistoryIndex: the slot of one sample in a speed controller's
// history ring (ten slots, 0 to 9). A value type; it cannot name a slot that
// does not exist.
#pragma once
#include <compare>
#include <ostream>

#include "kiv/Types.h"

namespace FanDriver {

class HistoryIndex {
 public:
  static constexpr U8 kSlots = 10;

  constexpr HistoryIndex() = default;
  // Throws Kiv::RangeException for a slot of 10 or more.
  explicit HistoryIndex(unsigned slot);

  constexpr U8 value() const { return value_; }
  // The slot after this one, wrapping from 9 to 0.
  constexpr HistoryIndex next() const { return fromValid(value_ + 1 == kSlots ? 0 : value_ + 1); }
  auto operator<=>(HistoryIndex const&) const = default;

 private:
  static constexpr HistoryIndex fromValid(unsigned slot) {
    HistoryIndex h;
    h.value_ = static_cast<U8>(slot);
    return h;
  }
  U8 value_ = 0;
};

inline std::ostream& operator<<(std::ostream& os, HistoryIndex const& h) { return os << unsigned{h.value()}; }

}  // namespace FanDriver
