// Sim::LogTraceSink: the framework's trace messages as "trace" lines of the
// event log, so that a run's traces sit in time order among its other lines.
#pragma once
#include "kiv/Trace.h"
#include "sim/EventLog.h"

namespace Sim {

class LogTraceSink : public Kiv::TraceSink {
 public:
  explicit LogTraceSink(EventLog& log) : log_(log) {}
  void write(Kiv::TraceRecord const& record) override {
    log_.trace(record.level, record.function, record.message);
  }

 private:
  EventLog& log_;
};

}  // namespace Sim
