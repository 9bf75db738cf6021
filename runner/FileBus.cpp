/*
 * Wraps each register access as a closure around a one-byte pread or pwrite. The closure takes the
 * file descriptor only when it runs, so it isn't tied to the file that was open when it was made.
 */
#include "runner/FileBus.h"

#include <unistd.h>

#include <cerrno>

namespace Runner {

namespace {
// End of file gives n == 0 and sets no errno, so it is told apart from a failure and reported as a
// short transfer.
int transferred(ssize_t n) {
  if (n == 1) return 0;
  return n < 0 ? errno : DeviceFile::kShortTransfer;
}
}  // namespace

FileBus::FileBus(FileBusAddress const& address, std::string const& name, std::chrono::milliseconds bound,
                 ServiceLog const& log)
    : DeviceBus(address.path, name, bound, log, nullptr, &FileBus::vanished), base_(address.base) {}

FileBus::~FileBus() = default;

bool FileBus::vanished(int error) {
  return error == ENOTCONN || error == ENODEV || error == ENXIO || error == ESTALE || error == EBADF;
}

DeviceFile::Io FileBus::readTransfer(U32 offset, std::shared_ptr<U8> const& byte) const {
  // The sum is 64 bits wide because base_ is: base 0xFFFFFFFF and offset 1 give 0x100000000, not
  // 0.
  auto const at = static_cast<off_t>(base_ + offset);
  // The closure holds its own share of the byte, so pread has somewhere valid to write even if the
  // caller has let go of its share.
  return [byte, at](int fd) { return transferred(::pread(fd, byte.get(), 1, at)); };
}

DeviceFile::Io FileBus::writeTransfer(U32 offset, U8 value) const {
  auto const at = static_cast<off_t>(base_ + offset);
  return [value, at](int fd) { return transferred(::pwrite(fd, &value, 1, at)); };
}

}  // namespace Runner
