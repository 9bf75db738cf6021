// Checks of sb820-sim's command-line values, written out by hand: every
// scan is one pass over the text, so no value, however long, can cost more
// than its length (a regular expression engine may recurse per character).
#pragma once
#include <optional>
#include <ostream>
#include <string>

namespace Sim {

// A number of seconds as every text value writes a number (scenario/
// NumberSyntax.h: the JSON number token, nothing around it), without a sign
// and finite; "inf" too when infinite is allowed. Nothing otherwise.
std::optional<double> secondsFromText(std::string const& text, bool infiniteAllowed);

// Trace levels as the framework takes them: facility names ([A-Za-z_]
// followed by [A-Za-z0-9_:.]), each with an optional "/d" or "/d-d", apart
// by one comma or by blanks, blanks allowed around the whole.
bool validTraceLevels(std::string const& spec);

// The usage error in the trace settings a program is given, or nothing: the
// --trace value, then KIVTRACE from the environment, which the framework
// reads by itself and would take what it can of without a word. An empty
// (or blank) setting is none. A long value is quoted cut short.
std::optional<std::string> traceSettingError(std::string const& traceOption);

// Whether an output file can be written, found out before a run so that a
// long run does not end in a file it cannot write. The file is opened for
// writing without truncating it; one this check created is removed again.
// Returns the reason it cannot be written, or nothing.
std::optional<std::string> unwritableReason(std::string const& path);

// When path is a named pipe that no process reads yet, says so on err and
// waits for a reader (the wait ends with the process on Ctrl-C, as nothing
// has run yet). Returns a descriptor of the pipe to hold open for the run,
// so that a reader that came is not handed an end of file before the log's
// own writer opens the pipe; -1 when path is no such pipe.
int awaitPipeReader(std::string const& path, std::ostream& err);

}  // namespace Sim
