#include "runner/FileBus.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

namespace Runner {

std::string accessText(char const* kind, U32 offset) {
  char text[48];
  std::snprintf(text, sizeof text, "%s at 0x%x", kind, static_cast<unsigned>(offset));
  return text;
}

FileBus::FileBus(FileBusAddress const& address, std::string const& name, std::chrono::milliseconds bound,
                 ServiceLog const& log)
    : base_(address.base),
      worker_(bound),
      report_(name, log),
      file_(address.path, O_RDWR, nullptr, &FileBus::vanished, worker_, report_) {}

FileBus::~FileBus() = default;

bool FileBus::vanished(int error) {
  return error == ENOTCONN || error == ENODEV || error == ENXIO || error == ESTALE || error == EBADF;
}

namespace {
int transferred(ssize_t n) {
  if (n == 1) return 0;
  return n < 0 ? errno : DeviceFile::kShortTransfer;
}
}  // namespace

bool FileBus::byteRead(U32 offset, U8* buffer) {
  if (!buffer) return false;
  auto const byte = std::make_shared<U8>(0);
  auto const at = static_cast<off_t>(base_ + offset);
  bool const done = file_.access([byte, at](int fd) { return transferred(::pread(fd, byte.get(), 1, at)); },
                                 [offset] { return accessText("read", offset); });
  if (done) *buffer = *byte;
  return done;
}

bool FileBus::write(char const* kind, U32 offset, U8 value) {
  auto const at = static_cast<off_t>(base_ + offset);
  return file_.access([value, at](int fd) { return transferred(::pwrite(fd, &value, 1, at)); },
                      [kind, offset] { return accessText(kind, offset); });
}

}  // namespace Runner
