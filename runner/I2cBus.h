// Runner::I2cBus: the chip on an SMBus through i2c-dev (i2c:PATH@ADDR); each
// register access is one or two transfers (I2cTransfer.h), the chip's
// address selected at every open.
//
// Errors that mean the adapter is gone (ENODEV, ENOTCONN, ESTALE, EBADF)
// close the file, to be opened again (DeviceFile); a chip that does not
// acknowledge (ENXIO, EREMOTEIO), a bus error (EIO, EAGAIN, ETIMEDOUT) or a
// register beyond 16 bits fails the access only.
#pragma once
#include <atomic>

#include "runner/BusAddress.h"
#include "runner/DeviceBus.h"
#include "runner/I2cTransfer.h"

namespace Runner {

class I2cBus : public DeviceBus {
 public:
  I2cBus(I2cBusAddress const& address, std::string const& name, std::chrono::milliseconds bound,
         ServiceLog const& log);

  static bool vanished(int error);

 protected:
  ~I2cBus() override;
  DeviceFile::Io readTransfer(U32 offset, std::shared_ptr<U8> const& byte) const override;
  DeviceFile::Io writeTransfer(U32 offset, U8 value) const override;
  std::optional<std::string> unreachable(U32 offset) const override;

 private:
  using Mode = std::shared_ptr<std::atomic<I2cTransfer::Mode>>;
  I2cBus(I2cBusAddress const& address, std::string const& name, std::chrono::milliseconds bound,
         ServiceLog const& log, Mode mode);

  // The adapter's mode, found at each open; set and read on the worker only.
  Mode mode_;
};

}  // namespace Runner
