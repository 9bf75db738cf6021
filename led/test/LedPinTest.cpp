// The active-low masks and the pin read-modify-write.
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

// A hardware access object that has lost its implementation refuses the
// accesses instead of crashing the pass.
TEST(LedPin, NoImplementationNoAccess) {
  auto ham = Kiv::make<Fru::Ham>("ham");
  U8 buffer = 0x11;
  Sb820::LedPin::doWritePin(*ham, 0x30, true, &buffer);
  EXPECT_EQ(buffer, 0x11);
}

}  // namespace
