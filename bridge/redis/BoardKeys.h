// The state database's schema for one board: key names and text forms.
//
// Keys are "TABLE|<cell>[|<member>]", so that boards of different cells share
// one server. Configuration tables (written by people and tools; the agent
// writes a key only when it is missing at start, or when the board itself
// changes the value) end in _CONFIG; state tables (written by the agent only,
// each with an expiry the agent refreshes) end in _STATE. Every value is a
// string; numbers have up to 12 significant digits, the non-finite ones are
// "inf", "-inf" and "nan". The full table is docs/state-db.md.
#pragma once
#include <string>

namespace StateDb {

inline constexpr char const* kFanConfigTable = "SB820_FAN_CONFIG";
inline constexpr char const* kFanStateTable = "SB820_FAN_STATE";
inline constexpr char const* kTempConfigTable = "SB820_TEMP_CONFIG";
inline constexpr char const* kTempStateTable = "SB820_TEMP_STATE";
inline constexpr char const* kLedConfigTable = "SB820_LED_CONFIG";
inline constexpr char const* kModeConfigTable = "SB820_MODE_CONFIG";
inline constexpr char const* kBoardStateTable = "SB820_BOARD_STATE";

// State keys vanish this long after the agent's last write or heartbeat.
inline constexpr int kStateExpirySeconds = 30;
// A client's value longer than this is refused unread.
inline constexpr std::size_t kMaxValueLength = 64;

std::string boardKey(char const* table, unsigned cell);
std::string boardKey(char const* table, unsigned cell, std::string const& member);

std::string numberText(double value);
std::string opModeText(unsigned long mode);
// Seconds since 1970 on the wall clock, to the millisecond: the timestamp field.
std::string wallClockText();

}  // namespace StateDb
