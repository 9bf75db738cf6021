/*
 * Carries register accesses to a chip by giving the base class closures that call I2cTransfer. One
 * shared atomic mode links an open to the accesses after it: the open hook stores what select
 * found, and the transfers load it when they run, not when they are made. A mode found at a later
 * open therefore also applies to closures made before it.
 */
#include "runner/I2cBus.h"

#include <cerrno>

namespace Runner {

namespace {
constexpr U32 kLargestRegister = 0xFFFF;
}

// The mode is made here, ahead of the base class, because the open hook passed to DeviceBus needs
// it while mode_ is not yet constructed.
I2cBus::I2cBus(I2cBusAddress const& address, std::string const& name, std::chrono::milliseconds bound,
               ServiceLog const& log)
    : I2cBus(address, name, bound, log,
             std::make_shared<std::atomic<I2cTransfer::Mode>>(I2cTransfer::Mode::plain)) {}

I2cBus::I2cBus(I2cBusAddress const& address, std::string const& name, std::chrono::milliseconds bound,
               ServiceLog const& log, Mode mode)
    : DeviceBus(
          address.path, name, bound, log,
          [mode, chip = address.address](int fd) {
            // select leaves this untouched when it fails, so a failed open stores plain.
            I2cTransfer::Mode found = I2cTransfer::Mode::plain;
            int const error = I2cTransfer::select(fd, chip, &found);
            mode->store(found);
            return error;
          },
          &I2cBus::vanished),
      mode_(std::move(mode)) {}

I2cBus::~I2cBus() = default;

bool I2cBus::vanished(int error) {
  return error == ENODEV || error == ENOTCONN || error == ESTALE || error == EBADF;
}

std::optional<std::string> I2cBus::unreachable(U32 offset) const {
  // 0xFFFF passes and 0x10000 does not; the 16-bit casts below would turn the latter into register
  // 0.
  if (offset <= kLargestRegister) return std::nullopt;
  return "beyond the chip's 16-bit register addresses";
}

DeviceFile::Io I2cBus::readTransfer(U32 offset, std::shared_ptr<U8> const& byte) const {
  auto const reg = static_cast<std::uint16_t>(offset);
  return [byte, reg, mode = mode_](int fd) {
    return I2cTransfer::readRegister(fd, mode->load(), reg, byte.get());
  };
}

DeviceFile::Io I2cBus::writeTransfer(U32 offset, U8 value) const {
  auto const reg = static_cast<std::uint16_t>(offset);
  return
      [reg, value, mode = mode_](int fd) { return I2cTransfer::writeRegister(fd, mode->load(), reg, value); };
}

}  // namespace Runner
