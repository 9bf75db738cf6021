#include "sim/EventLog.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "kiv/ActivityManager.h"
#include "published/NumberText.h"

namespace Sim {

namespace {

// Appends v as the JSON library writes a double: the shortest digits that
// read back, always with a point or an exponent ("1.0", "0.05", "1e+20").
// Not-finite values are the strings of the log's format.
std::string_view formatNumber(double v, char (&buffer)[32]) {
  if (auto const word = Published::nonFiniteText(v)) {
    char* end = buffer;
    *end++ = '"';
    end = std::copy(word->begin(), word->end(), end);
    *end++ = '"';
    return {buffer, static_cast<std::size_t>(end - buffer)};
  }
  char* const end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, v);
  return {buffer, static_cast<std::size_t>(end - buffer)};
}

// Length of the valid UTF-8 sequence starting at s[i], or 0 when none does
// (overlong forms, surrogates and code points above U+10FFFF are invalid).
std::size_t validSequence(std::string_view s, std::size_t i) {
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

// A JSON string's escape for c, or nothing when c stands as itself.
void appendEscaped(LogSink& out, unsigned char c) {
  switch (c) {
    case '"': out.append("\\\""); return;
    case '\\': out.append("\\\\"); return;
    case '\b': out.append("\\b"); return;
    case '\f': out.append("\\f"); return;
    case '\n': out.append("\\n"); return;
    case '\r': out.append("\\r"); return;
    case '\t': out.append("\\t"); return;
    default: break;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  char const code[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
  out.append(std::string_view(code, sizeof code));
}

}  // namespace

// Writes the complete lines to the stream and keeps the one being built.
void LogSink::drain() {
  if (!out_) return;
  errno = 0;
  out_->write(buffer_.data(), static_cast<std::streamsize>(lineStart_));
  if (!*out_ && error_ == 0) error_ = errno;
  std::memmove(buffer_.data(), buffer_.data() + lineStart_, used_ - lineStart_);
  used_ -= lineStart_;
  lineStart_ = 0;
}

void LogSink::makeRoom(std::size_t n) {
  drain();
  if (buffer_.size() - used_ < n) buffer_.resize(std::max(2 * buffer_.size(), used_ + n));
}

void LogSink::flush() {
  if (!out_) return;
  lineStart_ = used_;  // called between lines: everything held is complete
  drain();
  errno = 0;
  out_->flush();
  if (!*out_ && error_ == 0) error_ = errno;
}

std::string LogSink::failure() const {
  if (!failed()) return {};
  return error_ != 0 ? std::strerror(error_) : "write failed";
}

std::string_view LogSink::timeText(double t) {
  if (t != lastTime_) {
    std::string_view const text = formatNumber(t, timeText_);
    if (text.data() != timeText_) {  // not finite: a constant string
      lastTime_ = -1.0;
      return text;
    }
    lastTime_ = t;
    timeLength_ = text.size();
  }
  return {timeText_, timeLength_};
}

EventLog::Line::Line(EventLog const* log, char const* ev)
    : log_(log), sink_(log ? log->sink_.get() : nullptr) {
  if (!sink_) return;
  sink_->lineBegins();
  sink_->append("{\"t\":");
  sink_->append(sink_->timeText(Kiv::now()));
  sink_->append(R"(,"ev":")");
  sink_->append(ev);
  sink_->append('"');
  if (log_->cell_) (*this)["cell"] = *log_->cell_;
}

EventLog::Line::~Line() {
  if (!sink_) return;
  sink_->append("}\n");
  if (log_->listener_) {
    std::string_view const text = sink_->lineText();
    log_->listener_(text.substr(0, text.size() - 1));
  }
  if (!sink_->hasStream()) sink_->lineDiscarded();
}

void EventLog::Line::rawKey(std::string_view key, std::string_view json) {
  if (!sink_) return;
  sink_->append(',');
  text(key, false);
  sink_->append(':');
  raw(json);
}

void EventLog::Line::bytesKey(std::string_view key, std::string_view bytes) {
  (*this)[key];
  text(bytes, true);
}

void EventLog::Line::number(double v) {
  if (!sink_) return;
  if (!std::isfinite(v)) {
    char unused[32];
    sink_->append(formatNumber(v, unused));
    return;
  }
  char* const at = sink_->room(32);
  sink_->wrote(nlohmann::detail::to_chars(at, at + 32, v));
}

void EventLog::Line::hex(std::uint32_t v) {
  if (!sink_) return;
  static constexpr char kDigits[] = "0123456789ABCDEF";
  int const digits = v == 0 ? 1 : (std::numeric_limits<std::uint32_t>::digits - std::countl_zero(v) + 3) / 4;
  char* const p = sink_->room(13);
  p[0] = '"';
  p[1] = '0';
  p[2] = 'x';
  char* const end = p + 3 + digits;
  for (char* d = end - 1; d > p + 2; --d, v >>= 4) *d = kDigits[v & 0xF];
  *end = '"';
  sink_->wrote(end + 1);
}

void EventLog::Line::integer(long long v) {
  if (!sink_) return;
  char* const at = sink_->room(24);
  sink_->wrote(std::to_chars(at, at + 24, v).ptr);
}

void EventLog::Line::integer(unsigned long long v) {
  if (!sink_) return;
  char* const at = sink_->room(24);
  sink_->wrote(std::to_chars(at, at + 24, v).ptr);
}

// Escapes as the JSON library does without ASCII-only output: the quote, the
// backslash and the control characters; everything else passes as it is.
// With bytes, a byte that is not part of valid UTF-8 becomes U+0080..U+00FF.
void EventLog::Line::text(std::string_view v, bool bytes) {
  if (!sink_) return;
  LogSink& out = *sink_;
  out.append('"');
  std::size_t plain = 0;  // start of the run of bytes that stand as they are
  for (std::size_t i = 0; i < v.size();) {
    auto const c = static_cast<unsigned char>(v[i]);
    bool const special = c < 0x20 || c == '"' || c == '\\' || (c >= 0x80 && bytes);
    if (!special) {
      ++i;
      continue;
    }
    out.append(v.substr(plain, i - plain));
    if (c >= 0x80) {
      std::size_t const n = validSequence(v, i);
      if (n > 0) {
        out.append(v.substr(i, n));
        i += n;
      } else {
        out.append(static_cast<char>(0xC0 | (c >> 6)));
        out.append(static_cast<char>(0x80 | (c & 0x3F)));
        ++i;
      }
    } else {
      appendEscaped(out, c);
      ++i;
    }
    plain = i;
  }
  out.append(v.substr(plain));
  out.append('"');
}

void EventLog::access(char const* ev, std::uint32_t offset, std::uint8_t value, char const* fault,
                      std::optional<double> rpm) {
  if (!writing()) return;
  Line l(this, ev);
  l["offset"] = offset;
  l["reg"] = Hex{offset};
  l["value"] = value;
  if (fault) l["fault"] = fault;
  if (rpm) l["rpm"] = std::round(*rpm * 10.0) / 10.0;
}

void EventLog::status(char const* who, unsigned id, char const* attr, double value) {
  if (!writing()) return;
  Line l(this, "status");
  l[who] = id;
  l["attr"] = attr;
  l["value"] = value;
}

void EventLog::status(char const* who, unsigned id, char const* attr, unsigned value) {
  if (!writing()) return;
  Line l(this, "status");
  l[who] = id;
  l["attr"] = attr;
  l["value"] = value;
}

void EventLog::trace(int level, std::string const& function, std::string const& message) {
  if (!writing()) return;
  Line l(this, "trace");
  l["level"] = level;
  l.bytesKey("func", function);
  l.bytesKey("msg", message);
}

void EventLog::error(std::string const& message) {
  if (!writing()) return;
  Line l(this, "error");
  l.bytesKey("msg", message);
}

void EventLog::led(std::string const& name, bool red, bool green) {
  if (!writing()) return;
  Line l(this, "led");
  l["name"] = name;
  l["red"] = red;
  l["green"] = green;
}

}  // namespace Sim
