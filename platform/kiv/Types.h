// Fixed-width integer names used across the framework and the records.
#pragma once
#include <cstdint>

using U8 = std::uint8_t;
using U16 = std::uint16_t;
using U32 = std::uint32_t;
using U64 = std::uint64_t;
using S32 = std::int32_t;
using S64 = std::int64_t;

namespace Kiv {
// Attribute numbers are stable per type; 1 to 127 belong to the framework's bases.
using AttributeId = U32;
}  // namespace Kiv

// Symbols a plug-in exports; everything else in a plug-in stays hidden.
#define KIV_EXPORT __attribute__((visibility("default")))
