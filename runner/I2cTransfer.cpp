/*
 * Selects a chip on an i2c-dev file and moves single register bytes, either as raw reads and
 * writes or as SMBus requests. select has to come first on a newly opened file: it sets the
 * address the later transfers go to and reports the mode the caller then passes to them. Failures
 * come back as return values, with errno read straight after the call that failed.
 */
#include "runner/I2cTransfer.h"

#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "runner/DeviceFile.h"

namespace Runner::I2cTransfer {

namespace {

// The three requests that the SMBus branches of readRegister and writeRegister issue between them.
constexpr unsigned long kSmbusNeeds =
    I2C_FUNC_SMBUS_WRITE_BYTE_DATA | I2C_FUNC_SMBUS_READ_BYTE | I2C_FUNC_SMBUS_WRITE_WORD_DATA;

int moved(ssize_t n, std::size_t wanted) {
  if (n == static_cast<ssize_t>(wanted)) return 0;
  return n < 0 ? errno : DeviceFile::kShortTransfer;
}

int smbus(int fd, std::uint8_t readWrite, std::uint8_t command, std::uint32_t size, i2c_smbus_data* data) {
  i2c_smbus_ioctl_data request{readWrite, command, size, data};
  return ::ioctl(fd, I2C_SMBUS, &request) < 0 ? errno : 0;
}

std::uint8_t high(std::uint16_t reg) { return static_cast<std::uint8_t>(reg >> 8); }
std::uint8_t low(std::uint16_t reg) { return static_cast<std::uint8_t>(reg & 0xFF); }

}  // namespace

int select(int fd, unsigned address, Mode* mode) {
  if (::ioctl(fd, I2C_SLAVE, static_cast<unsigned long>(address)) < 0) return errno;
  unsigned long functions = 0;
  // A failed query and an empty answer count as plain too, so an adapter is refused only when it
  // names functions and they fall short.
  if (::ioctl(fd, I2C_FUNCS, &functions) < 0 || functions == 0 || (functions & I2C_FUNC_I2C) != 0) {
    *mode = Mode::plain;
    return 0;
  }
  if ((functions & kSmbusNeeds) != kSmbusNeeds) return EOPNOTSUPP;
  *mode = Mode::smbus;
  return 0;
}

int readRegister(int fd, Mode mode, std::uint16_t reg, std::uint8_t* value) {
  if (mode == Mode::plain) {
    std::uint8_t const address[2] = {high(reg), low(reg)};
    // The read below carries no address and relies on the one the chip took from this write, so a
    // failed write has to end the access.
    if (int const e = moved(::write(fd, address, sizeof address), sizeof address)) return e;
    return moved(::read(fd, value, 1), 1);
  }
  i2c_smbus_data data{};
  // Register 0x0123 goes out as command 0x01 with data 0x23; the receive byte that follows has no
  // command, hence its 0.
  data.byte = low(reg);
  if (int const e = smbus(fd, I2C_SMBUS_WRITE, high(reg), I2C_SMBUS_BYTE_DATA, &data)) return e;
  if (int const e = smbus(fd, I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE, &data)) return e;
  *value = data.byte;
  return 0;
}

int writeRegister(int fd, Mode mode, std::uint16_t reg, std::uint8_t value) {
  if (mode == Mode::plain) {
    std::uint8_t const bytes[3] = {high(reg), low(reg), value};
    return moved(::write(fd, bytes, sizeof bytes), sizeof bytes);
  }
  i2c_smbus_data data{};
  // Register 0x0123 and value 0x45 give command 0x01 and word 0x4523, which travel as 01 23 45,
  // the same bytes the plain write sends.
  data.word = static_cast<std::uint16_t>(low(reg) | value << 8);  // the low byte goes first on the wire
  return smbus(fd, I2C_SMBUS_WRITE, high(reg), I2C_SMBUS_WORD_DATA, &data);
}

}  // namespace Runner::I2cTransfer
