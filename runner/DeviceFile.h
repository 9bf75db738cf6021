// Runner::DeviceFile: one device file a bus works through (a register
// window, an i2c-dev adapter), with every blocking call made on the bus's
// DeviceWorker and every outcome told to its BusReport.
//
// An access whose error says the device itself is gone (the bus decides
// which errors do: ENOTCONN from a FUSE file whose server died, ENODEV from
// an unbound driver, ...) closes the file; the next access opens it again,
// and while that fails further attempts wait a back-off that doubles from
// Tuning::kFirstReopen to Tuning::kLongestReopen. Meanwhile every access
// fails at once. Any other error fails that access only. Nothing here
// throws: a failure is an access that returns false. The closing and the
// opening again are told to the report, at most once a minute.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "runner/BusReport.h"
#include "runner/DeviceWorker.h"

namespace Runner {

class DeviceFile {
 public:
  // An I/O call's result: 0 when it did all it should, an errno value, or
  // kShortTransfer when it moved fewer bytes than asked (the window ends
  // before the offset).
  static constexpr int kShortTransfer = -1;
  // Runs on the worker with the open descriptor; returns a result as above.
  using Io = std::function<int(int fd)>;
  // Runs on the worker right after each open (the i2c address selection);
  // returns 0 or an errno value, which fails the open.
  using Prepare = std::function<int(int fd)>;
  using Vanished = bool (*)(int error);

  DeviceFile(std::string path, int flags, Prepare prepare, Vanished vanished, DeviceWorker& worker,
             BusReport& report);
  ~DeviceFile();
  DeviceFile(DeviceFile const&) = delete;
  DeviceFile& operator=(DeviceFile const&) = delete;

  // Opens the file now, as a run starts; the reason it cannot be, or nothing.
  std::optional<std::string> open();
  // One access: io runs on the worker with the descriptor. what names it in
  // messages ("read at 0x469"), built only when it fails. True when done.
  bool access(Io const& io, std::function<std::string()> const& what);

  std::string const& path() const { return path_; }
  bool isOpen() const { return fd_ >= 0; }

 private:
  // Opens on the worker; the errno-style reason on failure.
  std::optional<std::string> openOnWorker();
  void close(int error);

  std::string const path_;
  int const flags_;
  Prepare const prepare_;
  Vanished const vanished_;
  DeviceWorker& worker_;
  BusReport& report_;
  int fd_ = -1;
  std::chrono::milliseconds backOff_;
  std::chrono::steady_clock::time_point nextOpen_;
  std::string closedBecause_;  // why the file was closed, for the failures until it opens
  // A device that goes at every access is said to close once a minute.
  std::optional<std::chrono::steady_clock::time_point> closeSaid_;
  bool thisCloseSaid_ = false;
};

// "Input/output error", or "short transfer" for kShortTransfer.
std::string ioErrorText(int result);

}  // namespace Runner
