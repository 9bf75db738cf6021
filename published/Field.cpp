#include "published/Field.h"

#include <charconv>

namespace Published {

Value Value::text(std::string_view prefix, std::uint64_t number) {
  Value x(Kind::text);
  std::size_t const head = prefix.copy(x.buffer_, sizeof x.buffer_);
  // 20 digits at most, and the buffer keeps room for them after a prefix of up to 10.
  auto const end = std::to_chars(x.buffer_ + head, x.buffer_ + sizeof x.buffer_, number).ptr;
  x.own_ = static_cast<std::uint8_t>(end - x.buffer_);
  return x;
}

}  // namespace Published
