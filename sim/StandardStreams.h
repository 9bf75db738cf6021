// The process's standard descriptors, made safe before anything is opened.
//
// A program started with descriptor 1 closed ("sb820-sim >&-") would get
// descriptor 1 for the first file it opens, and its summary would land in
// the event log. So every closed one of descriptors 0 to 2 is opened on
// /dev/null first; whether standard output was closed is remembered, since
// writing to it then is a failure the user must hear of.
#pragma once
#include <ostream>

namespace Sim {

// Returns true when standard output was closed.
bool reserveStandardStreams();

// Flushes out; true when everything written to it arrived.
bool flushed(std::ostream& out);

}  // namespace Sim
