// Sim::Console: the terminal a run draws on while it goes, a progress bar
// (virtual time) or a live table redrawn in place (real time).
//
// It draws only on a terminal, so that a redirected standard output holds the
// summary alone, and it clears what it drew before the summary is printed.
#pragma once
#include <ostream>
#include <string>

namespace Sim {

class Console {
 public:
  Console(std::ostream& out, bool tty) : out_(out), tty_(tty) {}

  // "[####....]  42 %  ..." on one line, overwritten by the next.
  void progress(double now, double until, double wall);
  // Replaces the last live text with this one (lines ending in '\n').
  void live(std::string const& text);
  // Removes what the bar or the live table drew.
  void clear();

 private:
  std::ostream& out_;
  bool tty_;
  bool drawn_ = false;
  int lines_ = 0;
};

}  // namespace Sim
