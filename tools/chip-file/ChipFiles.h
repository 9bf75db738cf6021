// ChipFile::ChipFiles: a chip served as files through FUSE (Debian's
// libfuse3), so that a runner reaches it through the kernel exactly as it
// reaches a chip on a board: with open, pread, pwrite, ioctl, read and
// write on a file, where reads block, fail with an errno, or find the
// server gone.
//
//   MOUNTPOINT/registers  the register window: the byte at offset R is
//                         register R (a runner's --bus file:MOUNTPOINT/registers)
//   MOUNTPOINT/i2c        the chip as an i2c-dev adapter shows it (--bus
//                         i2c:MOUNTPOINT/i2c@ADDR): I2C_SLAVE selects the
//                         chip's address for the open file; a write of two
//                         bytes sets the register pointer (high byte first),
//                         further bytes are written from it on; a read
//                         delivers bytes from the pointer on; any other
//                         address is not acknowledged (ENXIO), and other
//                         ioctls are refused (ENOTTY)
//
// Every byte goes through the bus faults first (Sim::BusFaults): "fail"
// answers EIO, "throw" ENODEV (a device that has gone away), "stuck" the
// rule's byte. With a delay, every request is answered that long after it
// came, from a clock reactor, so the chip is slow without holding its loop.
//
// Single-threaded: the FUSE session's descriptor is served by the activity
// loop like any other, and the chip, its timeline and its faults live on
// that loop.
#pragma once
#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <stdexcept>
#include <string>

#include "kiv/Clock.h"
#include "kiv/DescriptorReactor.h"
#include "sim/BusFaults.h"
#include "sim/Chip.h"

struct fuse_session;
struct fuse_req;
struct fuse_file_info;

namespace ChipFile {

struct Options {
  std::string mountPoint;
  std::chrono::milliseconds delay{0};
  unsigned i2cAddress = 0x2d;
  std::uint32_t size = 0x1000;  // bytes of the register window
};

class ChipFiles {
 public:
  // Mounts; throws std::runtime_error when the mount point cannot be served.
  ChipFiles(Options options, Kiv::Ptr<Sim::Chip> chip, Sim::BusFaults& faults);
  ~ChipFiles();  // unmounts
  ChipFiles(ChipFiles const&) = delete;
  ChipFiles& operator=(ChipFiles const&) = delete;

  // The session ended from outside (the file system was unmounted).
  bool ended() const { return ended_; }
  std::uint64_t accesses() const { return accesses_; }

  // The file system's operations (FUSE's low-level interface calls them
  // with this object as the session's user data).
  struct Operations;

 private:
  class SessionReactor;
  class DelayedReply;
  struct I2cClient {
    unsigned address = 0;  // 0: none selected yet
    std::uint32_t pointer = 0;
  };

  // 0 or an errno value.
  int readByte(std::uint32_t offset, std::uint8_t* value);
  int writeByte(std::uint32_t offset, std::uint8_t value);
  // Answers now, or after the delay.
  void answer(std::function<void()> reply);
  void receive();

  void doRead(fuse_req* req, std::uint64_t ino, std::size_t size, std::int64_t off, fuse_file_info* fi);
  void doWrite(fuse_req* req, std::uint64_t ino, char const* data, std::size_t size, std::int64_t off,
               fuse_file_info* fi);
  void doIoctl(fuse_req* req, unsigned cmd, void* arg, fuse_file_info* fi);

  Options const options_;
  Kiv::Ptr<Sim::Chip> chip_;
  Sim::BusFaults& faults_;
  fuse_session* session_ = nullptr;
  Kiv::Ptr<SessionReactor> reactor_;
  std::list<Kiv::Ptr<DelayedReply>> delayed_;
  std::map<std::uint64_t, I2cClient> clients_;  // by open file
  std::uint64_t nextClient_ = 1;
  std::uint64_t accesses_ = 0;
  bool ended_ = false;
};

}  // namespace ChipFile
