// Tracing: one handle per facility, levels 0 to 9.
//
// Levels are enabled per facility by a setting of the form
// "Facility/7-9,Other/0-3" (also "Facility/5" or "Facility" for all levels),
// read from the environment variable KIVTRACE at start and replaceable with
// traceLevelsIs(). KIV_TRACE builds its message, as a text stream with 12
// significant digits, only when its level is enabled, and hands it to the
// installed sink with the context "<unknown>", the level, the module (the
// facility's name), the line and the function.
#pragma once
#include <sstream>
#include <string>
#include <vector>

#include "kiv/Ptr.h"
#include "kiv/String8.h"

namespace Kiv {

class TraceHandle {
 public:
  explicit TraceHandle(char const* facility);
  char const* facility() const { return facility_; }
  bool enabled(int level) const { return level >= 0 && level <= 9 && ((*mask_ >> level) & 1U) != 0; }

 private:
  char const* facility_;
  unsigned const* mask_;  // owned by the trace configuration, stable for the process
};

struct TraceRecord {
  std::string context;
  int level = 0;
  std::string module;
  int line = 0;
  std::string function;
  std::string message;
};

class TraceSink : public PtrInterface {
 public:
  virtual void write(TraceRecord const& record) = 0;
};

// Writes "module[level] function: message" lines to standard error.
class StderrTraceSink : public TraceSink {
 public:
  void write(TraceRecord const& record) override;
};

// Keeps every record, for tests and the simulator.
class MemoryTraceSink : public TraceSink {
 public:
  void write(TraceRecord const& record) override { records.push_back(record); }
  std::vector<std::string> messages() const;
  std::vector<TraceRecord> records;
};

void traceSinkIs(Ptr<TraceSink> const& sink);  // null restores standard error
Ptr<TraceSink> traceSink();
// Replaces the enabled levels of every facility with those named in spec.
void traceLevelsIs(String8 const& spec);
void traceHelper(TraceHandle const& handle, char const* context, int level, char const* module, int line,
                 char const* function, std::string const& message);

// The stream every trace message is built in: 12 significant digits.
class TraceStream : public std::ostringstream {
 public:
  TraceStream() { precision(12); }
};

}  // namespace Kiv

#define KIV_TRACE(handle, level, expr)                                                            \
  do {                                                                                            \
    if ((handle).enabled(level)) {                                                                \
      ::Kiv::TraceStream kivTraceStream_;                                                         \
      kivTraceStream_ << expr; /* NOLINT(bugprone-macro-parentheses) */                           \
      ::Kiv::traceHelper((handle), "<unknown>", (level), (handle).facility(), __LINE__, __func__, \
                         kivTraceStream_.str());                                                  \
    }                                                                                             \
  } while (false)
