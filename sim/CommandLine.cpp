#include "sim/CommandLine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "scenario/NumberSyntax.h"

namespace Sim {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool startsName(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_'; }
bool inName(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == ':' || c == '.';
}

// A value as a message quotes it: cut short when long, since a setting of
// 80 kB need not come back whole.
std::string shown(std::string const& text) {
  constexpr std::size_t kShown = 60;
  if (text.size() <= kShown) return "\"" + text + "\"";
  return "\"" + text.substr(0, kShown) + "...\" (" + std::to_string(text.size()) + " characters)";
}

bool traceLevelsRefused(std::string const& spec) {
  bool const none = spec.find_first_not_of(" \t") == std::string::npos;
  return !none && !validTraceLevels(spec);
}

constexpr char const* kTraceForm = "levels like Sb820Agent/7-9 or Sb820Agent/0-9,Kiv/1";

}  // namespace

std::optional<std::string> traceSettingError(std::string const& traceOption) {
  if (traceLevelsRefused(traceOption)) {
    return "--trace wants " + std::string(kTraceForm) + ", not " + shown(traceOption);
  }
  if (char const* env = std::getenv("KIVTRACE"); env && traceLevelsRefused(env)) {
    return "KIVTRACE wants " + std::string(kTraceForm) + ", not " + shown(env);
  }
  return std::nullopt;
}

std::optional<double> secondsFromText(std::string const& text, bool infiniteAllowed) {
  if (infiniteAllowed && text == "inf") return HUGE_VAL;
  if (text.rfind('-', 0) == 0) return std::nullopt;  // seconds of a run: no sign
  return numberFromText(text);
}

bool validTraceLevels(std::string const& spec) {
  std::size_t i = 0;
  std::size_t const n = spec.size();
  auto item = [&] {
    if (i == n || !startsName(spec[i])) return false;
    while (++i < n && inName(spec[i])) {
    }
    if (i < n && spec[i] == '/') {
      if (++i == n || !isDigit(spec[i])) return false;
      ++i;
      if (i < n && spec[i] == '-') {
        if (++i == n || !isDigit(spec[i])) return false;
        ++i;
      }
    }
    return true;
  };
  while (i < n && isBlank(spec[i])) ++i;
  if (!item()) return false;
  for (;;) {
    // Between two items: blanks with at most one comma, and at least a comma or a space.
    int commas = 0;
    bool space = false;
    for (; i < n && (isBlank(spec[i]) || spec[i] == ','); ++i) {
      if (spec[i] == ',' && ++commas > 1) return false;
      space = space || spec[i] == ' ';
    }
    if (i == n) return commas == 0;
    // A tab alone does not part two items, so "a\tb" fails here; so does "a/12", whose 2 is left
    // over after the one-digit level.
    if (commas == 0 && !space) return false;
    if (!item()) return false;
  }
}

std::optional<std::string> unwritableReason(std::string const& path) {
  // O_NONBLOCK: a named pipe without a reader is refused, not waited for.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, 0666);
  // O_EXCL lets the first open succeed only on a new file, so this flag tells whether the unlink
  // below may remove it.
  bool const created = fd >= 0;
  if (!created && errno == EEXIST) fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::string(std::strerror(errno));
  ::close(fd);
  if (created) ::unlink(path.c_str());
  return std::nullopt;
}

int awaitPipeReader(std::string const& path, std::ostream& err) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISFIFO(info.st_mode)) return -1;
  // Without O_NONBLOCK, opening a pipe for writing waits for a reader; with
  // it, the open fails at once (ENXIO) when there is none.
  int const probe = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (probe >= 0) {
    ::close(probe);
    return -1;
  }
  if (errno != ENXIO) return -1;  // the log's own open says what is wrong
  err << "sb820-sim: the event log " << path
      << " is a named pipe with no reader yet: waiting for one to open it"
      << " (Ctrl-C gives up)" << std::endl;
  int fd = -1;
  while ((fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC)) < 0 && errno == EINTR) {
  }
  return fd;
}

}  // namespace Sim
