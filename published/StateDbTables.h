// The state database's tables: a board's records are hashes under
// "TABLE|<cell>[|<member>]" (bridge/redis/BoardKeys.h; the full schema is
// docs/state-db.md). Configuration tables, written by people and tools, end
// in _CONFIG; state tables, written by the agent only, in _STATE.
#pragma once

namespace Published {

inline constexpr char const* kFanConfigTable = "SB820_FAN_CONFIG";
inline constexpr char const* kFanStateTable = "SB820_FAN_STATE";
inline constexpr char const* kTempConfigTable = "SB820_TEMP_CONFIG";
inline constexpr char const* kTempStateTable = "SB820_TEMP_STATE";
inline constexpr char const* kLedConfigTable = "SB820_LED_CONFIG";
inline constexpr char const* kModeConfigTable = "SB820_MODE_CONFIG";
inline constexpr char const* kBoardStateTable = "SB820_BOARD_STATE";

}  // namespace Published
