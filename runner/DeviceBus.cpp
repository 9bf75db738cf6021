/*
 * Carries out register reads and writes as transfers supplied by the derived bus, run through
 * file_. Each access first passes reachable(), so a register the bus cannot address is reported as
 * a failure without using the device.
 */
#include "runner/DeviceBus.h"

#include <fcntl.h>

#include <cstdio>

namespace Runner {

std::string accessText(char const* kind, U32 offset) {
  char text[48];
  std::snprintf(text, sizeof text, "%s at 0x%x", kind, static_cast<unsigned>(offset));
  return text;
}

// file_ is given references to worker_ and report_, so both must stay declared before it.
DeviceBus::DeviceBus(std::string path, std::string const& name, std::chrono::milliseconds bound,
                     ServiceLog const& log, DeviceFile::Prepare prepare, DeviceFile::Vanished vanished)
    : worker_(bound),
      report_(name, log),
      file_(std::move(path), O_RDWR, std::move(prepare), vanished, worker_, report_) {}

DeviceBus::~DeviceBus() = default;

bool DeviceBus::reachable(char const* kind, U32 offset) {
  auto const why = unreachable(offset);
  if (!why) return true;
  report_.failed(accessText(kind, offset) + ": " + *why);
  return false;
}

bool DeviceBus::byteRead(U32 offset, U8* buffer) {
  if (!buffer || !reachable("read", offset)) return false;
  // Shared with the transfer, because a read that outlasts the bound may still store its byte
  // after this returns.
  auto const byte = std::make_shared<U8>(0);
  bool const done = file_.access(readTransfer(offset, byte), [offset] { return accessText("read", offset); });
  if (done) *buffer = *byte;
  return done;
}

bool DeviceBus::write(char const* kind, U32 offset, U8 value) {
  if (!reachable(kind, offset)) return false;
  return file_.access(writeTransfer(offset, value), [kind, offset] { return accessText(kind, offset); });
}

}  // namespace Runner
