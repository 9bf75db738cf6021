// Runner::I2cTransfer: how one register access travels over an SMBus
// through i2c-dev, apart from the bus's bookkeeping so that a test can drive
// it against any file that answers like an adapter.
//
// The chip's registers have 16-bit addresses (the hardware monitor's run
// past 0xFF): an access writes the register's address, high byte first, and
// then reads the byte at it (a second transfer), or writes the address and
// the byte in one transfer. On an adapter that does plain I2C transfers
// these are write() and read() of the i2c-dev file; on an SMBus-only
// adapter the same bytes go as SMBus "write byte data" (command: the high
// byte, data: the low byte) and "receive byte", and "write word data" for a
// write. The chip's address is chosen with I2C_SLAVE after every open; an
// address a kernel driver has claimed is refused (EBUSY), never forced.
#pragma once
#include <cstdint>

namespace Runner::I2cTransfer {

enum class Mode : std::uint8_t { plain, smbus };

// After an open: selects the chip's address and finds the adapter's mode
// (I2C_FUNCS; an adapter that does not answer it is driven with plain
// transfers). 0 or an errno value (EOPNOTSUPP: the adapter can do neither).
int select(int fd, unsigned address, Mode* mode);
// 0, an errno value, or DeviceFile::kShortTransfer.
int readRegister(int fd, Mode mode, std::uint16_t reg, std::uint8_t* value);
int writeRegister(int fd, Mode mode, std::uint16_t reg, std::uint8_t value);

}  // namespace Runner::I2cTransfer
