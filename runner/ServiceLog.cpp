/*
 * Builds a message's text with the prefix that suits where standard error leads, and writes it
 * there with its newline. The object is never changed after construction, so the methods share no
 * state that needs a lock.
 */
#include "runner/ServiceLog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace Runner {

std::string ServiceLog::format(Priority priority, std::string const& message) const {
  std::string text;
  // The 16 spare characters cover the longest fixed part, ": " and "warning: ", which take 11.
  text.reserve(program_.size() + message.size() + 16);
  if (journal_) {
    // A warning opens with "<4>", the number being the enum's own value.
    text.append(1, '<').append(std::to_string(static_cast<int>(priority))).append(1, '>');
  } else {
    text.append(program_).append(": ");
    if (priority == Priority::warning) text.append("warning: ");
  }
  return text.append(message);
}

void ServiceLog::line(Priority priority, std::string const& message) const {
  std::string text = format(priority, message);
  text += '\n';
  // One write per line: lines from two threads never mix.
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t const n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) return;  // nowhere to report that standard error is gone
    done += static_cast<std::size_t>(n);
  }
}

bool ServiceLog::underJournal() {
  char const* const stream = std::getenv("JOURNAL_STREAM");
  if (!stream) return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  // Both numbers must parse; anything else counts as no journal.
  if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
  struct stat st {};
  if (::fstat(STDERR_FILENO, &st) != 0) return false;
  return st.st_dev == device && st.st_ino == inode;
}

}  // namespace Runner
