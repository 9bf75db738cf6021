// Sim::EventLog: the simulator's event log, JSON Lines.
//
// One object per line, written at once in call order, each opening with "t"
// (Kiv::now()) and "ev". Numbers that are not finite are written as the
// strings "inf", "-inf" and "nan"; text that is not valid UTF-8 (trace
// messages carry raw bytes) is mapped byte by byte onto U+0080..U+00FF. A log
// without a stream and without a line listener is disabled: enabled() is
// false and writes do nothing, so callers can skip building lines. The line
// listener (the HTTP server's live stream) gets every line's text, without
// its newline, as it is written; while its wanted() says no one listens (and
// there is no stream) the line kinds below are not even built.
#pragma once
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace Sim {

class EventLog {
 public:
  using Line = nlohmann::ordered_json;

  EventLog() = default;
  // The log writes to out; owned is kept alive for as long as the log.
  explicit EventLog(std::ostream* out, std::shared_ptr<std::ostream> owned = nullptr)
      : out_(out), owned_(std::move(owned)) {}

  bool enabled() const { return out_ != nullptr || listener_ != nullptr; }
  void lineListenerIs(std::function<void(std::string const&)> listener, std::function<bool()> wanted = nullptr) {
    listener_ = std::move(listener);
    wanted_ = std::move(wanted);
  }
  // A write or the flush did not reach the stream (a full disk, a closed pipe).
  bool failed() const { return out_ != nullptr && !*out_; }
  // A line with "t" and "ev" filled in; add keys, then write it.
  static Line line(char const* ev);
  void write(Line const& line);
  void flush();

  // A number for the log: non-finite values become strings.
  static Line number(double v);
  // Valid UTF-8 passes unchanged; every other byte b becomes U+00b.
  static std::string utf8(std::string const& bytes);

  // The line kinds the simulator writes.
  // fault, when not null, marks an access the bus faulted (key "fault");
  // rpm: the rotor's true speed behind a tach register, to 0.1 rpm.
  void access(char const* ev, std::uint32_t offset, std::uint8_t value, char const* fault = nullptr,
              std::optional<double> rpm = {});
  void status(char const* who, unsigned id, char const* attr, Line value);
  void trace(int level, std::string const& function, std::string const& message);
  void error(std::string const& message);
  void led(std::string const& name, bool red, bool green);

 private:
  std::ostream* out_ = nullptr;
  std::shared_ptr<std::ostream> owned_;
  // A line of the kinds below is wanted now.
  bool writing() const { return out_ != nullptr || (listener_ && (!wanted_ || wanted_())); }

  std::function<void(std::string const&)> listener_;
  std::function<bool()> wanted_;
};

}  // namespace Sim
