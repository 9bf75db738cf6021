// Runner::FileBus: the chip's registers as a window of a file (file:PATH@BASE):
// register r is the byte at BASE + r, read with pread and written with
// pwrite of that one byte. The kernel gives this form for a port range
// (/dev/port, where the file offset is the I/O port), a PCI configuration
// or resource file and sysfs register files, and the chip file server
// serves the model chip so.
//
// The auxiliary write has no port of its own in a window: it is written as
// the byte at its register, like any write (the set-up's unlocking byte is
// then overwritten by the next write of the set-up).
//
// Errors that mean the file's device is gone (ENOTCONN, ENODEV, ENXIO,
// ESTALE, EBADF) close the file, to be opened again (DeviceFile); any other
// error, and a read or write past the end of the file, fails the access.
#pragma once
#include <chrono>
#include <optional>
#include <string>

#include "fru/HamImpl.h"
#include "runner/BusAddress.h"
#include "runner/BusReport.h"
#include "runner/DeviceFile.h"
#include "runner/DeviceWorker.h"

namespace Runner {

class FileBus : public Fru::HamImpl {
 public:
  // name: the --bus text, for messages.
  FileBus(FileBusAddress const& address, std::string const& name, std::chrono::milliseconds bound,
          ServiceLog const& log);

  // Opens the window as the run starts; the reason it cannot be, or nothing.
  std::optional<std::string> open() { return file_.open(); }

  bool auxWrite(U32 offset, U8 value) override { return write("aux write", offset, value); }
  bool byteRead(U32 offset, U8* buffer) override;
  bool byteWrite(U32 offset, U8 value) override { return write("write", offset, value); }

  BusReport const& report() const { return report_; }

  static bool vanished(int error);

 protected:
  ~FileBus() override;

 private:
  bool write(char const* kind, U32 offset, U8 value);

  std::uint64_t const base_;
  DeviceWorker worker_;  // outlives the file, whose calls it runs
  BusReport report_;
  DeviceFile file_;
};

// "read at 0x469" (the register offset, as the agent names it).
std::string accessText(char const* kind, U32 offset);

}  // namespace Runner
