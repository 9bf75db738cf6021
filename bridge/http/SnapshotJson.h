// Http::snapshotJson: a board's snapshot as the JSON object of /api/board and
// of the stream's "board" events. Values the board does not have are null;
// numbers that are not finite are the strings "inf", "-inf" and "nan", as in
// the event log.
#pragma once
#include <nlohmann/json.hpp>

#include "bridge/http/BoardSnapshot.h"

namespace Http {

nlohmann::ordered_json snapshotJson(BoardSnapshot const& board);

}  // namespace Http
