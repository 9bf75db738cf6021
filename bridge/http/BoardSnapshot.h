// The HTTP server's view of a board is what the board publishes
// (published/BoardSnapshot.h), under the names the server has always used.
#pragma once
#include "published/BoardSnapshot.h"

namespace Http {

using Published::AccessCounts;
using Published::BoardSnapshot;
using Published::FanSnapshot;
using Published::LedSnapshot;
using Published::SensorSnapshot;

}  // namespace Http
