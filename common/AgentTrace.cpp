// Definition of the plug-in's trace handle (see AgentTrace.h).
#include "common/AgentTrace.h"

namespace Sb820 {
Kiv::TraceHandle const agentTrace("Sb820Agent");
}  // namespace Sb820
