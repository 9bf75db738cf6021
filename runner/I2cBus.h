// Runner::I2cBus: the chip on an SMBus through i2c-dev (i2c:PATH@ADDR); each
// register access is one or two transfers (I2cTransfer.h). The auxiliary
// write is a byte write of its register, as on a register window.
//
// Errors that mean the adapter is gone (ENODEV, ENOTCONN, ESTALE, EBADF)
// close the file, to be opened again (DeviceFile); a chip that does not
// acknowledge (ENXIO, EREMOTEIO), a bus error (EIO, EAGAIN, ETIMEDOUT) or a
// register beyond 16 bits fails the access only.
#pragma once
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "fru/HamImpl.h"
#include "runner/BusAddress.h"
#include "runner/BusReport.h"
#include "runner/DeviceFile.h"
#include "runner/DeviceWorker.h"
#include "runner/I2cTransfer.h"

namespace Runner {

class I2cBus : public Fru::HamImpl {
 public:
  I2cBus(I2cBusAddress const& address, std::string const& name, std::chrono::milliseconds bound,
         ServiceLog const& log);

  std::optional<std::string> open() { return file_.open(); }

  bool auxWrite(U32 offset, U8 value) override { return write("aux write", offset, value); }
  bool byteRead(U32 offset, U8* buffer) override;
  bool byteWrite(U32 offset, U8 value) override { return write("write", offset, value); }

  BusReport const& report() const { return report_; }

  static bool vanished(int error);

 protected:
  ~I2cBus() override;

 private:
  bool write(char const* kind, U32 offset, U8 value);
  bool reachable(char const* kind, U32 offset);

  // The adapter's mode, found at each open; set and read on the worker only.
  std::shared_ptr<std::atomic<I2cTransfer::Mode>> mode_;
  DeviceWorker worker_;
  BusReport report_;
  DeviceFile file_;
};

}  // namespace Runner
