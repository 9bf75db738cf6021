// Hardware::ByteId<Tag>: a one-byte identifier of the hardware model (a fan,
// a fan's control group, a temperature input). It prints as its decimal
// number, never as a character, and orders like the number.
#pragma once
#include <compare>
#include <functional>
#include <ostream>

#include "kiv/Types.h"

namespace Hardware {

template <class Tag>
class ByteId {
 public:
  constexpr ByteId() = default;
  constexpr explicit ByteId(U8 value) : value_(value) {}
  constexpr U8 value() const { return value_; }
  // NOLINTNEXTLINE(modernize-use-nullptr): the check misreads a defaulted <=> (it compares with 0)
  auto operator<=>(ByteId const&) const = default;

 private:
  U8 value_ = 0;
};

template <class Tag>
std::ostream& operator<<(std::ostream& os, ByteId<Tag> const& id) {
  return os << static_cast<unsigned>(id.value());
}

}  // namespace Hardware

template <class Tag>
struct std::hash<Hardware::ByteId<Tag>> {
  std::size_t operator()(Hardware::ByteId<Tag> const& id) const noexcept { return id.value(); }
};
