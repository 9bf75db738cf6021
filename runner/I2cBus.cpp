#include "runner/I2cBus.h"

#include <fcntl.h>

#include <cerrno>

#include "runner/FileBus.h"

namespace Runner {

namespace {
constexpr U32 kLargestRegister = 0xFFFF;
}

I2cBus::I2cBus(I2cBusAddress const& address, std::string const& name, std::chrono::milliseconds bound,
               ServiceLog const& log)
    : mode_(std::make_shared<std::atomic<I2cTransfer::Mode>>(I2cTransfer::Mode::plain)),
      worker_(bound),
      report_(name, log),
      file_(
          address.path, O_RDWR,
          [mode = mode_, chip = address.address](int fd) {
            I2cTransfer::Mode found = I2cTransfer::Mode::plain;
            int const error = I2cTransfer::select(fd, chip, &found);
            mode->store(found);
            return error;
          },
          &I2cBus::vanished, worker_, report_) {}

I2cBus::~I2cBus() = default;

bool I2cBus::vanished(int error) {
  return error == ENODEV || error == ENOTCONN || error == ESTALE || error == EBADF;
}

bool I2cBus::reachable(char const* kind, U32 offset) {
  if (offset <= kLargestRegister) return true;
  report_.failed(accessText(kind, offset) + ": beyond the chip's 16-bit register addresses");
  return false;
}

bool I2cBus::byteRead(U32 offset, U8* buffer) {
  if (!buffer || !reachable("read", offset)) return false;
  auto const byte = std::make_shared<U8>(0);
  auto const reg = static_cast<std::uint16_t>(offset);
  bool const done =
      file_.access([byte, reg, mode = mode_](
                       int fd) { return I2cTransfer::readRegister(fd, mode->load(), reg, byte.get()); },
                   [offset] { return accessText("read", offset); });
  if (done) *buffer = *byte;
  return done;
}

bool I2cBus::write(char const* kind, U32 offset, U8 value) {
  if (!reachable(kind, offset)) return false;
  auto const reg = static_cast<std::uint16_t>(offset);
  return file_.access(
      [reg, value, mode = mode_](int fd) { return I2cTransfer::writeRegister(fd, mode->load(), reg, value); },
      [kind, offset] { return accessText(kind, offset); });
}

}  // namespace Runner
