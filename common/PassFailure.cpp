/*
 * Turns the exception being handled into text, traces it and counts it with the activity manager.
 */
#include "common/PassFailure.h"

#include <exception>

#include "common/AgentTrace.h"
#include "kiv/ActivityManager.h"

namespace Sb820 {

void reportCaughtFailure(int level, std::string const& element) {
  std::string what = "unknown exception";
  try {
    // With no exception being handled, this rethrow would call std::terminate.
    throw;
  } catch (std::exception const& e) {
    what = e.what();
  } catch (...) {
  }
  KIV_TRACE(agentTrace, level, element << " failed: " << what);
  Kiv::activityManager()->callbackErrorIs(what);
}

}  // namespace Sb820
