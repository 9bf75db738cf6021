// The recording register file: byte store, access log in call order, the
// observer, and injected faults (refused and throwing accesses).
#include "fru/RegisterFile.h"

#include <gtest/gtest.h>

#include "fru/Ham.h"
#include "fru/HamException.h"

namespace {

using Fru::Access;
using Fault = Fru::RegisterFile::Fault;

TEST(RegisterFile, StoresBytesAndLogsEveryAccessInOrder) {
  auto regs = Kiv::make<Fru::RegisterFile>();
  std::vector<Access> observed;
  regs->observerIs([&](Access const& a) { observed.push_back(a); });
  regs->byteIs(0x48, 0x1f);  // a poke is not an access

  auto ham = Kiv::make<Fru::Ham>("ham", regs);
  // Starts at a value no register here holds, so that a delivered 0 can be told from an untouched
  // buffer.
  U8 buffer = 0xee;
  EXPECT_TRUE(ham->hamImpl()->byteRead(0x10, &buffer));
  EXPECT_EQ(buffer, 0);  // never written
  EXPECT_TRUE(ham->hamImpl()->auxWrite(0x48, 0x3a));
  EXPECT_TRUE(ham->hamImpl()->byteRead(0x48, &buffer));
  EXPECT_EQ(buffer, 0x1f);  // auxWrite changed nothing
  EXPECT_TRUE(ham->hamImpl()->byteWrite(0x48, 0x7f));
  EXPECT_TRUE(ham->hamImpl()->byteRead(0x48, &buffer));

  // The two reads of 0x48 differ because the log keeps the value of the moment: 0x1f before the
  // write, 0x7f after it.
  std::vector<Access> const expected{{Access::read, 0x10, 0x00},
                                     {Access::aux, 0x48, 0x3a},
                                     {Access::read, 0x48, 0x1f},
                                     {Access::write, 0x48, 0x7f},
                                     {Access::read, 0x48, 0x7f}};
  EXPECT_EQ(regs->accesses(), expected);
  EXPECT_EQ(observed, expected);
  EXPECT_EQ(regs->byte(0x48), 0x7f);
  EXPECT_EQ(regs->accesses().size(), expected.size());  // byte() logs nothing

  regs->accessesClear();
  // This stops only the log. The write below still stores its byte and still reaches the observer.
  regs->recordingIs(false);
  regs->byteWrite(0x20, 1);
  EXPECT_TRUE(regs->accesses().empty());
  EXPECT_EQ(observed.size(), expected.size() + 1);  // the observer still sees it
}

TEST(RegisterFile, InjectedFaultsRefuseTheAccessButKeepItInTheLog) {
  auto regs = Kiv::make<Fru::RegisterFile>();
  regs->byteIs(0x30, 0x55);
  regs->byteIs(0x31, 0x66);
  regs->faultIs(Access::read, 0x30, Fault::fail);
  regs->faultIs(Access::write, 0x31, Fault::fail);
  // Offset 0x31 now has two faults at once, one for each kind of access: a write returns false, a
  // read throws.
  regs->faultIs(Access::read, 0x31, Fault::throws);
  regs->faultIs(Access::aux, 0x32, Fault::throws);

  U8 buffer = 0;
  EXPECT_FALSE(regs->byteRead(0x30, &buffer));
  // The register holds 0x55, so a 0 here shows that the refused read delivered nothing.
  EXPECT_EQ(buffer, 0);  // untouched
  EXPECT_FALSE(regs->byteWrite(0x31, 0x01));
  EXPECT_EQ(regs->byte(0x31), 0x66);
  EXPECT_TRUE(regs->byteWrite(0x30, 0x02));  // faults are per kind and offset
  buffer = 0x99;
  try {
    regs->byteRead(0x31, &buffer);
    FAIL() << "no exception";
  } catch (Fru::HamException const& e) {
    EXPECT_STREQ(e.what(), "register read at 0x31 failed: injected fault");
  }
  EXPECT_EQ(buffer, 0x99);
  // Caught by the base class, which shows that a handler for the framework's exceptions also
  // receives a HamException.
  EXPECT_THROW(regs->auxWrite(0x32, 0x3a), Kiv::Exception);
  // With no buffer to look into, the log shows the value 0x00, although the register holds 0x02 by
  // now.
  EXPECT_FALSE(regs->byteRead(0x30, nullptr));

  // Lifting the fault uncovers the byte written while reads were refused, since a read fault does
  // not hinder writes to the same offset.
  regs->faultIs(Access::read, 0x30, Fault::none);
  EXPECT_TRUE(regs->byteRead(0x30, &buffer));
  EXPECT_EQ(buffer, 0x02);

  // The last field is the failed mark. A refused write logs the byte it tried to store (0x01), a
  // refused read what the buffer held (0x99).
  std::vector<Access> const expected{{Access::read, 0x30, 0x00, true},   {Access::write, 0x31, 0x01, true},
                                     {Access::write, 0x30, 0x02, false}, {Access::read, 0x31, 0x99, true},
                                     {Access::aux, 0x32, 0x3a, true},    {Access::read, 0x30, 0x00, true},
                                     {Access::read, 0x30, 0x02, false}};
  EXPECT_EQ(regs->accesses(), expected);
}

}  // namespace
