// The active-low masks and the pin read-modify-write, in one step and in two.
#include "led/LedPin.h"

#include <gtest/gtest.h>

#include "fru/RegisterFile.h"

namespace {

TEST(LedPin, MasksChangeOnlyBitsFiveAndSix) {
  struct Case {
    unsigned char in, on, off;
  };
  for (auto const& c : {Case{0xFF, 0x9F, 0xDF}, Case{0x00, 0x00, 0x40}, Case{0x20, 0x00, 0x40}}) {
    SCOPED_TRACE(static_cast<int>(c.in));
    EXPECT_EQ(setActiveLow(c.in), c.on);
    EXPECT_EQ(clearActiveLow(c.in), c.off);
  }
}

TEST(LedPin, PinWriteReadsThenWritesTheMaskedByte) {
  auto chip = Kiv::make<Fru::RegisterFile>();
  auto ham = Kiv::make<Fru::Ham>("ham", chip);
  chip->byteIs(0x30, 0x7E);
  U8 buffer = 0;
  Sb820::LedPin::doWritePin(*ham, 0x30, true, &buffer);
  Sb820::LedPin::doWritePin(*ham, 0x30, false, &buffer);
  EXPECT_EQ(chip->accesses(), (std::vector<Fru::Access>{{Fru::Access::read, 0x30, 0x7E},
                                                        {Fru::Access::write, 0x30, 0x1E},
                                                        {Fru::Access::read, 0x30, 0x1E},
                                                        {Fru::Access::write, 0x30, 0x5E}}));
}

// The two steps of the read-modify-write: the read at construction, the
// write only when asked; a refused read leaves the shared buffer as it was,
// and the byte written is worked out from what it holds.
TEST(LedPin, ReadModifyWriteReadsFirstAndWritesOnRequest) {
  auto chip = Kiv::make<Fru::RegisterFile>();
  auto ham = Kiv::make<Fru::Ham>("ham", chip);
  chip->byteIs(0x30, 0x61);
  chip->byteIs(0x31, 0x0F);
  chip->faultIs(Fru::Access::read, 0x31, Fru::RegisterFile::Fault::fail);
  U8 buffer = 0;
  Sb820::LedPin::ReadModifyWrite const red(*ham, 0x30, true, &buffer);
  EXPECT_EQ(buffer, 0x61);
  EXPECT_EQ(red.value(), 0x01);
  EXPECT_EQ(chip->accesses().size(), 1U);
  Sb820::LedPin::ReadModifyWrite const green(*ham, 0x31, false, &buffer);
  EXPECT_EQ(buffer, 0x61);
  EXPECT_EQ(green.value(), 0x41);
  red.doWrite();
  green.doWrite();
  ASSERT_EQ(chip->accesses().size(), 4U);
  EXPECT_EQ(chip->accesses()[2], (Fru::Access{Fru::Access::write, 0x30, 0x01}));
  EXPECT_EQ(chip->accesses()[3], (Fru::Access{Fru::Access::write, 0x31, 0x41}));
  EXPECT_EQ(chip->byte(0x31), 0x41);
}

// A hardware access object that has lost its implementation refuses the
// accesses instead of crashing the pass.
TEST(LedPin, NoImplementationNoAccess) {
  auto ham = Kiv::make<Fru::Ham>("ham");
  U8 buffer = 0x11;
  Sb820::LedPin::doWritePin(*ham, 0x30, true, &buffer);
  EXPECT_EQ(buffer, 0x11);
}

}  // namespace
