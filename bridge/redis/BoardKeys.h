// The state database's schema for one board: key names and text forms.
//
// Keys are "TABLE|<cell>[|<member>]", so that boards of different cells share
// one server. Configuration tables (written by people and tools; the agent
// writes a key only when it is missing at start, or when the board itself
// changes the value) end in _CONFIG; state tables (written by the agent only,
// each with an expiry the agent refreshes) end in _STATE. Which fields each
// table's hashes hold is the state-database column of the tables of what a
// board publishes (published/BoardFields.h). Every value is a string;
// numbers have up to 12 significant digits, the non-finite ones are "inf",
// "-inf" and "nan". The full table is docs/state-db.md.
#pragma once
#include <string>

#include "published/StateDbTables.h"

namespace StateDb {

using Published::kBoardStateTable;
using Published::kFanConfigTable;
using Published::kFanStateTable;
using Published::kLedConfigTable;
using Published::kModeConfigTable;
using Published::kTempConfigTable;
using Published::kTempStateTable;

// State keys vanish this long after the agent's last write or heartbeat.
inline constexpr int kStateExpirySeconds = 30;
// A client's value longer than this is refused unread.
inline constexpr std::size_t kMaxValueLength = 64;

std::string boardKey(char const* table, unsigned cell);
std::string boardKey(char const* table, unsigned cell, std::string const& member);

std::string numberText(double value);
// Seconds since 1970 on the wall clock, to the millisecond: the timestamp field.
std::string wallClockText();

}  // namespace StateDb
