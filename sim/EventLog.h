// Sim::EventLog: the simulator's event log, JSON Lines, one object per line
// in call order. Outside checks read it, so its format is fixed to the byte
// (docs/sim-contract.md); lines are written straight into one buffer, since a
// day's log has millions of them.
#pragma once
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace Sim {

// The stream behind one or more event logs, and the buffer they write into.
class LogSink {
 public:
  // Writes to out; owned is kept alive for as long as the sink. Without out
  // the sink only lends its buffer to the lines of logs with a listener.
  explicit LogSink(std::ostream* out, std::shared_ptr<std::ostream> owned = nullptr)
      : out_(out), owned_(std::move(owned)), buffer_(kBlock) {}
  ~LogSink() { flush(); }
  LogSink(LogSink const&) = delete;
  LogSink& operator=(LogSink const&) = delete;

  // Room for n more bytes at the end of the buffer; the complete lines it
  // holds go to the stream first when it is full. Write, then say where the
  // text ends.
  char* room(std::size_t n) {
    if (buffer_.size() - used_ < n) makeRoom(n);
    return buffer_.data() + used_;
  }
  void wrote(char const* end) { used_ = static_cast<std::size_t>(end - buffer_.data()); }
  void append(std::string_view text) {
    char* const at = room(text.size());
    std::memcpy(at, text.data(), text.size());
    used_ += text.size();
  }
  void append(char c) { *room(1) = c, ++used_; }

  // The line being built starts here; the text since then (a line's own,
  // for its listener), and the sink without a stream forgets that line.
  void lineBegins() { lineStart_ = used_; }
  std::string_view lineText() const { return {buffer_.data() + lineStart_, used_ - lineStart_}; }
  void lineDiscarded() { used_ = lineStart_; }

  bool hasStream() const { return out_ != nullptr; }
  void flush();
  // The text of the time t, formatted once for the many lines that share it.
  std::string_view timeText(double t);
  // A write or the flush did not reach the stream (a full disk, a pipe
  // whose reader left), and why, as the system said it when it first failed.
  bool failed() const { return out_ != nullptr && !*out_; }
  std::string failure() const;

 private:
  static constexpr std::size_t kBlock = std::size_t{64} * 1024;
  void makeRoom(std::size_t n);
  void drain();
  std::ostream* out_;
  std::shared_ptr<std::ostream> owned_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
  std::size_t lineStart_ = 0;  // where the line being built starts
  double lastTime_ = -1.0;     // timeText_ holds this time; simulated time is never negative
  char timeText_[32] = {};
  std::size_t timeLength_ = 0;
  int error_ = 0;  // errno of the first write that failed
};

// One object per line, in call order, each opening with "t" (Kiv::now()) and
// "ev", then "cell" when the log belongs to one board of a rack. Numbers that
// are not finite are written as the strings "inf", "-inf" and "nan"; text that
// is not valid UTF-8 (trace messages carry raw bytes) is mapped byte by byte
// onto U+0080..U+00FF. A log without a sink, or whose sink has no stream
// and which has no line listener, is disabled: enabled() is false and lines
// do nothing, so callers can skip building them.
//
// The line listener (the HTTP server's live stream) gets every line's text,
// without its newline, as it is completed; while its wanted() says no one
// listens (and the sink has no stream) no line is even built.
//
// Lines are written straight into the sink's one buffer: fixed key text,
// integers with std::to_chars, doubles in the shortest form that reads back
// (the JSON library's own formatter, so the digits are those a JSON value's
// dump gives). The buffer goes to the stream in large blocks; flush() empties
// it. Several logs (the boards of a rack) may share one sink; one line is
// built at a time, on the activity thread.
class EventLog {
 public:
  EventLog() = default;
  // A log of its own on out (tests, a single board).
  explicit EventLog(std::ostream* out, std::shared_ptr<std::ostream> owned = nullptr)
      : sink_(std::make_shared<LogSink>(out, std::move(owned))) {}
  // A log on a shared sink; with a cell, every line carries it.
  EventLog(std::shared_ptr<LogSink> sink, std::optional<unsigned> cell)
      : sink_(std::move(sink)), cell_(cell) {}

  using LineListener = std::function<void(std::string_view line)>;

  // A register offset written as text in hexadecimal, the form registers are
  // read in everywhere else: "0x4EA".
  struct Hex {
    std::uint32_t value;
  };

  bool enabled() const { return sink_ && (sink_->hasStream() || listener_); }
  // Every line's text, without its newline, as it is completed; while
  // wanted (if given) says no, lines are built only for the sink's stream.
  void lineListenerIs(LineListener listener, std::function<bool()> wanted = nullptr) {
    listener_ = std::move(listener);
    wanted_ = std::move(wanted);
  }
  bool failed() const { return sink_ && sink_->failed(); }
  std::string failure() const { return sink_ ? sink_->failure() : std::string(); }
  void flush() {
    if (sink_) sink_->flush();
  }

  // One line under construction: `line["key"] = value` appends the key, in
  // call order; the line is complete when the object goes.
  class Line {
   public:
    class Key {
     public:
      void operator=(bool v) { line_.boolean(v); }
      void operator=(double v) { line_.number(v); }
      void operator=(int v) { line_.integer(v); }
      void operator=(long v) { line_.integer(v); }
      void operator=(long long v) { line_.integer(v); }
      void operator=(unsigned v) { line_.integer(v); }
      void operator=(unsigned long v) { line_.integer(v); }
      void operator=(unsigned long long v) { line_.integer(v); }
      void operator=(std::uint8_t v) { line_.integer(static_cast<unsigned>(v)); }
      void operator=(std::uint16_t v) { line_.integer(static_cast<unsigned>(v)); }
      void operator=(std::string_view v) { line_.text(v, false); }
      void operator=(std::string const& v) { line_.text(v, false); }
      void operator=(char const* v) { line_.text(v, false); }
      void operator=(std::nullptr_t) { line_.raw("null"); }
      void operator=(Hex v) { line_.hex(v.value); }

     private:
      friend class Line;
      explicit Key(Line& line) : line_(line) {}
      Line& line_;
    };

    Line(Line const&) = delete;
    Line& operator=(Line const&) = delete;
    ~Line();

    // Writes the key, a name of the log's own that needs no escape; the
    // value follows through the returned Key.
    Key operator[](std::string_view key) {
      if (sink_) {
        char* p = sink_->room(key.size() + 4);
        *p++ = ',';
        *p++ = '"';
        std::memcpy(p, key.data(), key.size());
        p += key.size();
        *p++ = '"';
        *p++ = ':';
        sink_->wrote(p);
      }
      return Key(*this);
    }
    // Writes key (any text: it is escaped) and a value that is JSON text already.
    void rawKey(std::string_view key, std::string_view json);
    // Text that may hold bytes that are not UTF-8, mapped onto U+0080..U+00FF.
    void bytesKey(std::string_view key, std::string_view bytes);

   private:
    friend class EventLog;
    // Without a log: a disabled line.
    Line(EventLog const* log, char const* ev);
    void boolean(bool v) { raw(v ? "true" : "false"); }
    void number(double v);
    void integer(long long v);
    void integer(unsigned long long v);
    void integer(int v) { integer(static_cast<long long>(v)); }
    void integer(long v) { integer(static_cast<long long>(v)); }
    void integer(unsigned v) { integer(static_cast<unsigned long long>(v)); }
    void integer(unsigned long v) { integer(static_cast<unsigned long long>(v)); }
    void text(std::string_view v, bool bytes);
    void hex(std::uint32_t v);
    void raw(std::string_view v) {
      if (sink_) sink_->append(v);
    }
    EventLog const* log_;
    LogSink* sink_;  // null: a disabled line
  };

  // A line with "t", "ev" (a name of the log's own) and "cell" written.
  Line line(char const* ev) { return {writing() ? this : nullptr, ev}; }

  // The line kinds the simulator writes.
  // An access carries its offset twice: "offset" in decimal (as it always
  // has) and "reg" in hexadecimal ("0x4EA"), the form people read registers in.
  // fault, when not null, marks an access the bus faulted (key "fault");
  // rpm: the rotor's true speed behind a tach register, to 0.1 rpm.
  void access(char const* ev, std::uint32_t offset, std::uint8_t value, char const* fault = nullptr,
              std::optional<double> rpm = {});
  void status(char const* who, unsigned id, char const* attr, double value);
  void status(char const* who, unsigned id, char const* attr, unsigned value);
  void trace(int level, std::string const& function, std::string const& message);
  void error(std::string const& message);
  void led(std::string const& name, bool red, bool green);
  // Whether a line written now would go anywhere.
  bool writes() const { return writing(); }

 private:
  // A line is wanted now: by the stream, or by a listener that listens.
  bool writing() const { return sink_ && (sink_->hasStream() || (listener_ && (!wanted_ || wanted_()))); }

  std::shared_ptr<LogSink> sink_;
  std::optional<unsigned> cell_;
  LineListener listener_;
  std::function<bool()> wanted_;
};

}  // namespace Sim
