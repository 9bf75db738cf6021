// Sim::Interruption: SIGINT, SIGTERM and SIGHUP end a run as Ctrl-C does.
//
// While an Interruption exists, each of the three signals is caught: the
// handler only notes the signal and asks the activity loop to stop (both
// async-signal-safe), and the run then ends in order, with its summary, its
// plot and the whole event log. The handler is one-shot: a second signal
// does what it would do without the simulator's handling (it ends the process
// at once), a way out should the orderly end itself hang.
#pragma once
#include <signal.h>

namespace Kiv {
class ActivityManager;
}

namespace Sim {

class Interruption {
 public:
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
  struct sigaction previous_[3];
};

}  // namespace Sim
