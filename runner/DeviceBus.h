// Runner::DeviceBus: what the buses on a device file share (FileBus,
// I2cBus): the worker that makes their blocking calls, the account of their
// accesses and the file they go through (DeviceFile), with the three
// operations of the hardware access object carried out as one read and one
// write transfer of the bus's own. The auxiliary write has no port of its
// own on a device file: it is written as the byte of its register, like any
// write (the set-up's unlocking byte is then overwritten by the set-up's
// next write).
#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "fru/HamImpl.h"
#include "runner/BusReport.h"
#include "runner/DeviceFile.h"
#include "runner/DeviceWorker.h"

namespace Runner {

class DeviceBus : public Fru::HamImpl {
 public:
  // Opens the file as the run starts; the reason it cannot be, or nothing.
  std::optional<std::string> open() { return file_.open(); }

  bool auxWrite(U32 offset, U8 value) override { return write("aux write", offset, value); }
  bool byteRead(U32 offset, U8* buffer) override;
  bool byteWrite(U32 offset, U8 value) override { return write("write", offset, value); }

  BusReport const& report() const { return report_; }

 protected:
  // name: the --bus text, for messages.
  DeviceBus(std::string path, std::string const& name, std::chrono::milliseconds bound, ServiceLog const& log,
            DeviceFile::Prepare prepare, DeviceFile::Vanished vanished);
  ~DeviceBus() override;

  // The transfers, run on the worker with the open descriptor (DeviceFile::Io).
  virtual DeviceFile::Io readTransfer(U32 offset, std::shared_ptr<U8> const& byte) const = 0;
  virtual DeviceFile::Io writeTransfer(U32 offset, U8 value) const = 0;
  // Why the bus cannot address this register, or nothing.
  virtual std::optional<std::string> unreachable(U32 /*offset*/) const { return std::nullopt; }

 private:
  bool write(char const* kind, U32 offset, U8 value);
  bool reachable(char const* kind, U32 offset);

  DeviceWorker worker_;  // outlives the file, whose calls it runs
  BusReport report_;
  DeviceFile file_;
};

// "read at 0x469" (the register offset, as the agent names it).
std::string accessText(char const* kind, U32 offset);

}  // namespace Runner
