// The fan block layout: the set-up sequence resolved against a fan's two
// bases is the list of accesses the chip expects, and the registers the poll
// and the duty write reach are where the register map says.
#include "hal/FanBlock.h"

#include <gtest/gtest.h>

#include <vector>

#include "hal/Constants.h"

namespace {

using HalSb820::Constants;
using HalSb820::FanBlock;

struct Resolved {
  FanBlock::Access access;
  U32 offset;
  U8 value;
  bool operator==(Resolved const&) const = default;
};

std::vector<Resolved> resolvedSetUp(U32 inputControlBase, U32 speedBase) {
  std::vector<Resolved> out;
  for (auto const& step : FanBlock::kSetUpSequence) {
    U32 const base = step.base == FanBlock::Base::inputControl ? inputControlBase : speedBase;
    out.push_back({step.access, FanBlock::registerAt(base, step.offset), step.value});
  }
  return out;
}

TEST(FanBlockTest, SetUpSequenceIsTheChipsUnlockModeDutyAndTachEnable) {
  using enum FanBlock::Access;
  struct Case {
    U8 group, fan;
    std::vector<Resolved> expected;
  };
  Case const cases[] = {
      {1,
       1,
       {{auxWrite, 0x400, 0x3A},
        {byteWrite, 0x400, 0x03},
        {byteWrite, 0x401, 0x04},
        {byteWrite, 0x402, 0x01},
        {byteWrite, 0x403, 0xFF},
        {byteWrite, 0x466, 0x01}}},
      {5,
       3,
       {{auxWrite, 0x440, 0x3A},
        {byteWrite, 0x440, 0x03},
        {byteWrite, 0x441, 0x04},
        {byteWrite, 0x442, 0x01},
        {byteWrite, 0x443, 0xFF},
        {byteWrite, 0x470, 0x01}}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::Message() << "group " << unsigned{c.group} << " fan " << unsigned{c.fan});
    U32 const inputControl =
        Constants::inputControlOffset(Hardware::FanController::FanConfigGroupId(c.group));
    U32 const speed = Constants::speedOffset(Hardware::FanController::FanId(c.fan));
    EXPECT_EQ(resolvedSetUp(inputControl, speed), c.expected);
  }
}

TEST(FanBlockTest, PollAndDutyRegisters) {
  // Fan 1 in group 1: duty at 0x403, tach count low at 0x469 and high at 0x46A.
  static_assert(FanBlock::registerAt(0x400, FanBlock::kPwmDutyOffset) == 0x403);
  static_assert(FanBlock::registerAt(0x469, FanBlock::kTachLowOffset) == 0x469);
  static_assert(FanBlock::registerAt(0x469, FanBlock::kTachHighOffset) == 0x46A);
  // The set-up's full-duty step writes the same register the duty write uses.
  static_assert(FanBlock::kSetUpSequence[4].offset == static_cast<S32>(FanBlock::kPwmDutyOffset));
}

}  // namespace
