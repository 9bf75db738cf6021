// The text forms that the plug-in's type descriptions (the kivInit functions)
// share: how a reference to an entity reads, how a byte-valued key or
// argument is read, and how an operation is listed. Stateless; any thread.
#pragma once
#include "kiv/String8.h"
#include "kiv/TypeRegistry.h"
#include "kiv/Types.h"

namespace Sb820 {

// The referenced entity's name (through a Kiv::Ptr or a plain pointer), or
// "null" when there is none.
template <class P>
Kiv::String8 nameOrNull(P const& entity) {
  return entity ? entity->name().string() : Kiv::String8("null");
}

// The whole text as a decimal number from 0 to 255; anything else throws
// RangeException "expected <what> from 0 to 255, got '<text>'".
U8 byteFromText(Kiv::String8 const& text, char const* what);

// An operation listed for reflection: the attribute has no text form.
Kiv::AttributeInfo operationAttribute(Kiv::String8 name, Kiv::AttributeId id, Kiv::String8 type,
                                      Kiv::String8 argument = {});

}  // namespace Sb820
