/*
 * Checks the slot before narrowing it, since 256 cast to U8 would pass as 0.
 */
#include "fandriver/HistoryIndex.h"

#include "kiv/Exception.h"

namespace FanDriver {

HistoryIndex::HistoryIndex(unsigned slot) {
  if (slot >= kSlots) Kiv::throwRangeExceptionFormat("history index %u out of range 0..9", slot);
  value_ = static_cast<U8>(slot);
}

}  // namespace FanDriver
