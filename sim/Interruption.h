// Sim::Interruption: SIGINT, SIGTERM and SIGHUP end a run as Ctrl-C does, in
// order, with its summary, its plot and the whole event log, instead of
// killing the process in the middle of a line.
#pragma once
#include <signal.h>  // NOLINT(modernize-deprecated-headers): sigaction and sigset_t are POSIX

#include <ctime>

namespace Kiv {
class ActivityManager;
}

namespace Sim {

// While an Interruption exists, each of the three signals is caught: the
// handler only notes the signal and asks the activity loop to stop (both
// async-signal-safe), and the run then ends in order, with its summary, its
// plot and the whole event log.
//
// One request, often delivered twice: `timeout` and process supervisors
// send the signal to the process and then to its whole process group, and a
// terminal sends Ctrl-C to the group too. A further signal within
// kSameRequest of the first is therefore taken as the same request and
// changes nothing. One that comes later does what it would do without the
// simulator's handling (it ends the process at once), a way out should the
// orderly end itself hang.
//
// The process's other threads (the HTTP server's) block these signals, so
// the handler runs on the activity thread.
class Interruption {
 public:
  static constexpr std::time_t kSameRequestSeconds = 2;

  Interruption();
  ~Interruption();
  Interruption(Interruption const&) = delete;
  Interruption& operator=(Interruption const&) = delete;

  // The loop the handler stops; null while no loop runs.
  static void loopIs(Kiv::ActivityManager* manager);
  // The signal that arrived, or 0.
  static int signal();
  // The exit status of a run that a signal ended: 128 + its number, as shells
  // report a command a signal ended (130 SIGINT, 129 SIGHUP, 143 SIGTERM).
  static int exitStatus(int signal) { return 128 + signal; }

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction previous_[3]{};
};

}  // namespace Sim
