// Runner::FileBus: the chip's registers as a window of a file (file:PATH@BASE):
// register r is the byte at BASE + r, read with pread and written with
// pwrite of that one byte. The kernel gives this form for a port range
// (/dev/port, where the file offset is the I/O port), a PCI configuration
// or resource file and sysfs register files, and the chip file server
// serves the model chip so.
//
// Errors that mean the file's device is gone (ENOTCONN, ENODEV, ENXIO,
// ESTALE, EBADF) close the file, to be opened again (DeviceFile); any other
// error, and a read or write past the end of the file, fails the access.
#pragma once
#include "runner/BusAddress.h"
#include "runner/DeviceBus.h"

namespace Runner {

class FileBus : public DeviceBus {
 public:
  FileBus(FileBusAddress const& address, std::string const& name, std::chrono::milliseconds bound,
          ServiceLog const& log);

  static bool vanished(int error);

 protected:
  ~FileBus() override;
  DeviceFile::Io readTransfer(U32 offset, std::shared_ptr<U8> const& byte) const override;
  DeviceFile::Io writeTransfer(U32 offset, U8 value) const override;

 private:
  std::uint64_t const base_;
};

}  // namespace Runner
