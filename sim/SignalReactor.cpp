/*
 * Turns blocked signals into handler calls: block() leaves them pending, and onReadable() drains
 * them from the signalfd that make() opens.
 */
#include "sim/SignalReactor.h"

#include <signal.h>  // NOLINT(modernize-deprecated-headers): sigset_t and sigprocmask are POSIX
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace Sim {

namespace {
// Shared by block() and make(): a signal only blocked would never be read, and one only watched
// would keep its default action.
sigset_t handled() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}
}  // namespace

bool SignalReactor::block() {
  sigset_t const set = handled();
  return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

Kiv::Ptr<SignalReactor> SignalReactor::make(Handler handler) {
  sigset_t const set = handled();
  int const fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd < 0) throw std::runtime_error(std::string("cannot watch for signals: ") + std::strerror(errno));
  return {new SignalReactor(fd, std::move(handler))};
}

SignalReactor::~SignalReactor() { ::close(descriptor()); }

void SignalReactor::onReadable() {
  signalfd_siginfo info{};
  // Ends when the non-blocking read finds nothing pending; two SIGHUPs raised before a read arrive
  // as one.
  while (::read(descriptor(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    handler_(static_cast<int>(info.ssi_signo));
  }
}

}  // namespace Sim
