/*
 * Turns the --bus text into one of the three BusAddress kinds, chosen by its prefix. For file: and
 * i2c: the rest is cut at its last '@' by splitAt(), and number() reads the suffix; file: can do
 * without one, i2c: cannot. Text that fits no form gives nothing, with the reason in why unless
 * that is null.
 */
#include "runner/BusAddress.h"

#include <charconv>

namespace Runner {

namespace {

// A whole decimal or 0x-hexadecimal number, at most largest.
std::optional<std::uint64_t> number(std::string const& text, std::uint64_t largest) {
  // A bare "0x" is not taken as hexadecimal; read as decimal it stops at the x and is refused
  // below.
  bool const hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  char const* const first = text.data() + (hex ? 2 : 0);
  char const* const last = text.data() + text.size();
  if (first == last) return std::nullopt;
  std::uint64_t value = 0;
  auto const [end, error] = std::from_chars(first, last, value, hex ? 16 : 10);
  // from_chars takes no sign or space here, and end != last refuses trailing text: "0x290" gives
  // 656, "2d" nothing.
  if (error != std::errc() || end != last || value > largest) return std::nullopt;
  return value;
}

// PATH and the number after the last '@', when there is one.
struct Split {
  std::string path;
  std::optional<std::string> suffix;
};
Split splitAt(std::string const& rest) {
  // "a@b@16" gives "a@b" and "16"; a final '@' gives an empty suffix, which number() refuses.
  auto const at = rest.rfind('@');
  if (at == std::string::npos) return {rest, std::nullopt};
  return {rest.substr(0, at), rest.substr(at + 1)};
}

}  // namespace

std::optional<BusAddress> parseBusAddress(std::string const& text, std::string* why) {
  auto const fail = [&](std::string const& what) -> std::optional<BusAddress> {
    if (why) *why = what;
    return std::nullopt;
  };
  if (text == "sim") return SimBusAddress{};
  if (text.starts_with("sim:")) {
    if (text.size() == 4) return fail("sim: wants a scenario file after the colon (or plain sim)");
    return SimBusAddress{text.substr(4)};
  }
  if (text.starts_with("file:")) {
    Split s = splitAt(text.substr(5));
    FileBusAddress a;
    if (s.suffix) {
      auto const base = number(*s.suffix, kLargestBase);
      if (!base) {
        // Not a base: the '@' belongs to the path.
        s.path = text.substr(5);
      } else {
        a.base = *base;
      }
    }
    if (s.path.empty())
      return fail("file: wants the path of the register window, as in file:/dev/port@0x290");
    a.path = s.path;
    return a;
  }
  if (text.starts_with("i2c:")) {
    Split const s = splitAt(text.substr(4));
    if (!s.suffix || s.path.empty()) {
      return fail("i2c: wants the adapter and the chip's address, as in i2c:/dev/i2c-1@0x2d");
    }
    auto const address = number(*s.suffix, 0x77);
    if (!address || *address < 0x03) {
      return fail("the chip's address must be a 7-bit address from 0x03 to 0x77, not \"" + *s.suffix + "\"");
    }
    // The cast loses nothing: the address is at most 0x77, or 119.
    return I2cBusAddress{s.path, static_cast<unsigned>(*address)};
  }
  return fail("wants file:PATH[@BASE], i2c:PATH@ADDR or sim[:SCENARIO]");
}

}  // namespace Runner
