// HalSb820::FanBlock: where a fan's registers sit around the two bases the
// register map gives (Constants::inputControlOffset of the fan's group,
// Constants::speedOffset of the fan), and the accesses that set a fan up.
//
// The map gives each fan two bases; every register the fan code touches is at
// a fixed distance from one of them, so the distances and the set-up bytes are
// named here once instead of as literals beside each access.
#pragma once
#include <array>

#include "kiv/Types.h"

namespace HalSb820 {

struct FanBlock {
  // The registers of a fan group's input-control block, from its base.
  static constexpr U32 kMode0Offset = 0;  // also the target of the unlocking auxiliary write
  static constexpr U32 kMode1Offset = 1;
  static constexpr U32 kMode2Offset = 2;
  static constexpr U32 kPwmDutyOffset = 3;  // the duty the fan is driven at

  // The registers around a fan's speed base: the 16-bit tach count, low byte
  // first, and the tach enable three bytes below it.
  static constexpr U32 kTachLowOffset = 0;
  static constexpr U32 kTachHighOffset = 1;
  static constexpr S32 kTachEnableOffset = -3;

  enum class Access : U8 { auxWrite, byteWrite };
  enum class Base : U8 { inputControl, speed };

  // One access of the set-up: `value` written at `offset` from `base`.
  struct SetUpStep {
    Access access;
    Base base;
    S32 offset;
    U8 value;
  };

  // The fan's set-up, in the order the chip needs it: unlock the group's input
  // control, set its mode bytes, full duty until the first poll writes the
  // speed controller's value, and enable the tach.
  static constexpr std::array<SetUpStep, 6> kSetUpSequence{{
      {Access::auxWrite, Base::inputControl, kMode0Offset, 0x3A},
      {Access::byteWrite, Base::inputControl, kMode0Offset, 0x03},
      {Access::byteWrite, Base::inputControl, kMode1Offset, 0x04},
      {Access::byteWrite, Base::inputControl, kMode2Offset, 0x01},
      {Access::byteWrite, Base::inputControl, kPwmDutyOffset, 0xFF},
      {Access::byteWrite, Base::speed, kTachEnableOffset, 0x01},
  }};

  // The register `offset` away from `base`. The offsets are small and the
  // bases far from both ends of the register space, so nothing wraps; the sum
  // is taken modulo 2^32 all the same, as register arithmetic on U32 is.
  static constexpr U32 registerAt(U32 base, S32 offset) { return base + static_cast<U32>(offset); }
};

}  // namespace HalSb820
