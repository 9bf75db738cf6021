#include "sim/EventLog.h"

#include <cmath>

#include "kiv/ActivityManager.h"

namespace Sim {

EventLog::Line EventLog::line(char const* ev) {
  Line l;
  l["t"] = number(Kiv::now());
  l["ev"] = ev;
  return l;
}

void EventLog::write(Line const& line) {
  if (!enabled()) return;
  std::string const text = line.dump();
  if (out_) *out_ << text << '\n';
  if (listener_) listener_(text);
}

void EventLog::flush() {
  if (out_) out_->flush();
}

EventLog::Line EventLog::number(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return v;
}

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when none does
// (overlong forms, surrogates and code points above U+10FFFF are invalid).
std::size_t validSequence(std::string const& s, std::size_t i) {
  auto const b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char const c = b(i);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  unsigned lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  }
  return n;
}

}  // namespace

std::string EventLog::utf8(std::string const& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t const n = validSequence(bytes, i);
    if (n > 0) {
      out.append(bytes, i, n);
      i += n;
    } else {
      auto const c = static_cast<unsigned char>(bytes[i++]);
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

void EventLog::access(char const* ev, std::uint32_t offset, std::uint8_t value, char const* fault,
                      std::optional<double> rpm) {
  if (!writing()) return;
  Line l = line(ev);
  l["offset"] = offset;
  l["value"] = value;
  if (fault) l["fault"] = fault;
  if (rpm) l["rpm"] = number(std::round(*rpm * 10.0) / 10.0);
  write(l);
}

void EventLog::status(char const* who, unsigned id, char const* attr, Line value) {
  if (!writing()) return;
  Line l = line("status");
  l[who] = id;
  l["attr"] = attr;
  l["value"] = std::move(value);
  write(l);
}

void EventLog::trace(int level, std::string const& function, std::string const& message) {
  if (!writing()) return;
  Line l = line("trace");
  l["level"] = level;
  l["func"] = utf8(function);
  l["msg"] = utf8(message);
  write(l);
}

void EventLog::error(std::string const& message) {
  if (!writing()) return;
  Line l = line("error");
  l["msg"] = utf8(message);
  write(l);
}

void EventLog::led(std::string const& name, bool red, bool green) {
  if (!writing()) return;
  Line l = line("led");
  l["name"] = name;
  l["red"] = red;
  l["green"] = green;
  write(l);
}

}  // namespace Sim
