// The plug-in's single trace facility, "Sb820Agent". Every part of the agent
// (root, controllers, hardware constants) traces through this handle with
// KIV_TRACE(Sb820::agentTrace, level, ...); levels are enabled with
// "Sb820Agent/0-9" in KIVTRACE or Kiv::traceLevelsIs().
#pragma once
#include "kiv/Trace.h"

namespace Sb820 {
extern Kiv::TraceHandle const agentTrace;
}  // namespace Sb820
