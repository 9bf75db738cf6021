// Sb820::LedLevels: the rule from wiring and colour flags to the elements lit
// (see LedLevels.h).
#include "led/LedLevels.h"

namespace Sb820 {

// Only kNoPin marks an element absent, so offset 0 counts as a real pin.
LedLevels::Wiring LedLevels::wiringOf(U32 redOffset, U32 greenOffset) {
  bool const red = redOffset != kNoPin;
  bool const green = greenOffset != kNoPin;
  if (red && green) return Wiring::redGreen;
  if (red) return Wiring::redOnly;
  if (green) return Wiring::greenOnly;
  return Wiring::none;
}

LedLevels LedLevels::steady(Wiring wiring, Colours colours) {
  bool const anyLit = colours.red || colours.green || colours.redGreen;
  switch (wiring) {
    case Wiring::redOnly: return {.red = anyLit, .green = std::nullopt};
    case Wiring::greenOnly: return {.red = std::nullopt, .green = anyLit};
    case Wiring::redGreen:
      // Tested before redGreen: with both flags set the result is red lit, green dark; the other
      // order would light both.
      if (colours.red) return {.red = true, .green = false};
      if (colours.redGreen) return {.red = true, .green = true};
      // Without any flag both levels are false, not empty, so both pins still get a dark write.
      return {.red = false, .green = colours.green};
    case Wiring::none: break;
  }
  return {};
}

LedLevels LedLevels::dark(Wiring wiring) {
  bool const red = wiring == Wiring::redOnly || wiring == Wiring::redGreen;
  bool const green = wiring == Wiring::greenOnly || wiring == Wiring::redGreen;
  // The flash expiry skips an empty level, which keeps it from accessing a pin at offset
  // 0xFFFFFFFF.
  return {.red = red ? std::optional<bool>(false) : std::nullopt,
          .green = green ? std::optional<bool>(false) : std::nullopt};
}

}  // namespace Sb820
