/*
 * Fills gaps among descriptors 0 to 2 and tells whether a stream accepted its output.
 */
#include "sim/StandardStreams.h"

#include <fcntl.h>
#include <unistd.h>

namespace Sim {

bool reserveStandardStreams() {
  bool outputClosed = false;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    if (fd == 1) outputClosed = true;
    // open() returns the lowest free descriptor: this one.
    int const opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    // Gives back a descriptor that landed elsewhere; a failed open (-1) leaves nothing to close.
    if (opened != fd && opened >= 0) close(opened);
  }
  return outputClosed;
}

bool flushed(std::ostream& out) { return static_cast<bool>(out.flush()); }

}  // namespace Sim
