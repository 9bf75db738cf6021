// Sim::SignalReactor: SIGTERM, SIGINT and SIGHUP delivered to the
// activity loop as ordinary callbacks, through a signalfd, so that a stop
// and a re-read of the board file run on the activity thread between two
// passes, never inside one.
//
// block() must run before the process starts any thread (the HTTP server's,
// a bus's worker): the signals are then blocked in every thread and reach
// the process only through the descriptor.
#pragma once
#include <functional>

#include "kiv/DescriptorReactor.h"

namespace Sim {

class SignalReactor : public Kiv::DescriptorReactor {
 public:
  using Handler = std::function<void(int signal)>;

  // Blocks the three signals in the calling thread (and every thread it
  // starts later); returns false when it could not.
  static bool block();

  // Throws std::runtime_error when the descriptor cannot be made.
  static Kiv::Ptr<SignalReactor> make(Handler handler);
  void onReadable() override;

 protected:
  SignalReactor(int fd, Handler handler) : Kiv::DescriptorReactor(fd), handler_(std::move(handler)) {}
  ~SignalReactor() override;

 private:
  Handler handler_;
};

}  // namespace Sim
