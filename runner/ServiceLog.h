// Runner::ServiceLog: the runner's messages, one line each on standard
// error. Under the journal (systemd sets JOURNAL_STREAM to the device and
// inode of the stream it connected to standard error) each line opens with
// its syslog priority ("<3>" error, "<4>" warning, "<6>" information, as
// sd-daemon.h spells them) and leaves out the program's name, which the
// journal records itself; on a terminal or in a file each line opens with
// "sb820-agent-runner: " and "warning: " where it is one.
//
// Lines may come from any thread (the Redis link's and the HTTP server's
// handlers run on the activity thread, but nothing here relies on it): each
// line is written with one call, so lines never interleave.
#pragma once
#include <string>

namespace Runner {

class ServiceLog {
 public:
  enum class Priority { error = 3, warning = 4, info = 6 };

  // journal: whether standard error is the journal's stream (underJournal()).
  ServiceLog(std::string program, bool journal) : program_(std::move(program)), journal_(journal) {}

  void error(std::string const& message) const { line(Priority::error, message); }
  void warning(std::string const& message) const { line(Priority::warning, message); }
  void info(std::string const& message) const { line(Priority::info, message); }
  void line(Priority priority, std::string const& message) const;

  // The text line() writes, without its newline.
  std::string format(Priority priority, std::string const& message) const;
  bool journal() const { return journal_; }
  std::string const& program() const { return program_; }

  // Is standard error the stream JOURNAL_STREAM names? (Its device and
  // inode; a program whose standard error was redirected after the service
  // manager set the variable writes plain lines.)
  static bool underJournal();

 private:
  std::string program_;
  bool journal_;
};

}  // namespace Runner
