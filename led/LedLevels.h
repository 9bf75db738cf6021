// Sb820::LedLevels: which elements of an LED block are lit, worked out from
// the block's wiring and the colour flags of its light setting.
//
// The rule alone, with no framework, chip or trace: the block reactor's pass
// and its flash timer ask it what to drive and then do the pin writes.
#pragma once
#include <optional>

#include "kiv/Types.h"

namespace Sb820 {

struct LedLevels {
  // Which elements a block has; an element hangs on one pin register.
  enum class Wiring : U8 { none, redOnly, greenOnly, redGreen };

  // The colour flags of a light setting.
  struct Colours {
    bool red = false;
    bool green = false;
    bool redGreen = false;
  };

  // The pin offset that marks an absent element in a block's description.
  static constexpr U32 kNoPin = 0xFFFFFFFF;
  // The wiring of a block with these element offsets.
  static Wiring wiringOf(U32 redOffset, U32 greenOffset);

  // The steady colour. A single-colour block lights for any flag; a
  // two-colour block takes the first flag set in the order red, red and
  // green, green, and is dark without one.
  static LedLevels steady(Wiring wiring, Colours colours);
  // The off step of a flash expiry: every element the block has, dark.
  static LedLevels dark(Wiring wiring);

  // Per element: lit or dark; empty where the block has no such element,
  // whose pin is then not touched.
  std::optional<bool> red;
  std::optional<bool> green;

  bool operator==(LedLevels const&) const = default;
};

}  // namespace Sb820
