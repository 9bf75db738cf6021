/*
 * Parses bytes strictly, with an error worded by the caller, and builds attribute descriptions
 * flagged as operations.
 */
#include "common/ReflectionText.h"

#include <charconv>
#include <utility>

#include "kiv/Exception.h"

namespace Sb820 {

U8 byteFromText(Kiv::String8 const& text, char const* what) {
  unsigned value = 0;
  char const* const last = text.data() + text.size();
  auto const [end, ec] = std::from_chars(text.data(), last, value);
  // Each test catches what the others miss: "" and "-1" set ec, "12x" stops short of last, and
  // "256" parses but exceeds 255.
  if (ec != std::errc() || end != last || value > 255U) {
    Kiv::throwRangeException("expected " + Kiv::String8(what) + " from 0 to 255, got '" + text + "'");
  }
  return static_cast<U8>(value);
}

Kiv::AttributeInfo operationAttribute(Kiv::String8 name, Kiv::AttributeId id, Kiv::String8 type,
                                      Kiv::String8 argument) {
  Kiv::AttributeInfo info =
      Kiv::describedAttribute(std::move(name), id, std::move(type), std::move(argument));
  info.operation = true;
  return info;
}

}  // namespace Sb820
