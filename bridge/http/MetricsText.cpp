/*
 * Renders a list of board snapshots as one Prometheus text document. metricsText() calls family()
 * once per metric; family() runs a sampling function on the boards in turn, and that function
 * hands label sets and optional values to an emit callback, which formats a line or skips an empty
 * value. perFan, perSensor and perBoard wrap a plain value getter into such a sampling function.
 * The order of the family() calls is the order of the output.
 */
#include "bridge/http/MetricsText.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <utility>

namespace Http {

// Works in a single pass, so a backslash added here is not escaped again: the value a"b comes out
// as a\"b. Bytes other than the three special ones pass through unchanged, which leaves UTF-8
// labels intact.
std::string escapeLabelValue(std::string const& value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {

using Labels = std::vector<std::pair<char const*, std::string>>;

// Fifteen significant digits print 0.1 as 0.1 rather than with binary rounding noise, and keep
// whole counts exact below 10^15. The longest result, such as -1.23456789012345e-308, has 22
// characters and fits the buffer.
std::string sampleValue(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.15g", v);
  return buffer;
}

// Writes one metric family at a time: its HELP and TYPE lines once, then
// every board's samples, so that a family stays together however many
// boards are served.
class Exposition {
 public:
  explicit Exposition(std::vector<BoardSnapshot> const& boards) : boards_(boards) {}

  using Emit = std::function<void(Labels const&, std::optional<double>)>;
  // samples must call emit before it returns: the callback writes into the local body by
  // reference, so a stored copy of it would dangle.
  void family(char const* name, char const* type, char const* help,
              std::function<void(BoardSnapshot const&, Labels const&, Emit const&)> const& samples) {
    std::string body;
    for (BoardSnapshot const& b : boards_) {
      Labels const cell{{"cell", std::to_string(b.cell)}};
      // Builds one line per value, for example sb820_pwm{cell="0",fan="1",group="1",label="fan 1"}
      // 145. An empty optional adds nothing, so getters can return a missing value as it is.
      samples(b, cell, [&](Labels const& labels, std::optional<double> value) {
        if (!value) return;
        body += name;
        body += '{';
        for (std::size_t i = 0; i < labels.size(); ++i) {
          if (i) body += ',';
          body += labels[i].first;
          body += "=\"";
          body += escapeLabelValue(labels[i].second);
          body += '"';
        }
        body += "} ";
        body += sampleValue(*value);
        body += '\n';
      });
    }
    // The two header lines are written even when no board emitted a sample. help goes out
    // unescaped, so it must not contain a newline or a backslash.
    for (char const* part : {"# HELP ", name, " ", help, "\n# TYPE ", name, " ", type, "\n"}) out_ += part;
    out_ += body;
  }
  std::string const& text() const { return out_; }

 private:
  // Held by reference: the vector must outlive this object, as it does inside metricsText().
  std::vector<BoardSnapshot> const& boards_;
  std::string out_;
};

// Takes labels by value, so the caller's cell set stays as it was for the next fan or sensor.
// Duplicate names are not checked; a name passed in more must not already be in labels.
Labels with(Labels labels, Labels const& more) {
  labels.insert(labels.end(), more.begin(), more.end());
  return labels;
}
Labels fanLabels(Labels const& cell, FanSnapshot const& f) {
  return with(cell, {{"fan", std::to_string(f.id)}, {"group", std::to_string(f.group)}, {"label", f.label}});
}
Labels sensorLabels(Labels const& cell, SensorSnapshot const& s) {
  return with(cell, {{"sensor", std::to_string(s.input)}, {"label", s.label}});
}
// Tests for presence, not for zero: a duty register of 0 is still emitted as 0. The widening to
// double is exact for the register and health values.
std::optional<double> opt(std::optional<unsigned> v) { return v ? std::optional<double>(*v) : std::nullopt; }
// Returns an optional rather than a double so that it can share a conditional expression with
// std::nullopt in the fault families.
std::optional<double> flag(bool on) { return on ? 1.0 : 0.0; }

using Samples = std::function<void(BoardSnapshot const&, Labels const&, Exposition::Emit const&)>;
// The getter is moved into the returned closure because that closure runs later, inside family(),
// when the parameter here is gone. A fan whose getter returns nothing gets no line, while the
// other fans still do.
Samples perFan(std::function<std::optional<double>(FanSnapshot const&)> value) {
  return
      [value = std::move(value)](BoardSnapshot const& b, Labels const& cell, Exposition::Emit const& emit) {
        for (FanSnapshot const& f : b.fans) emit(fanLabels(cell, f), value(f));
      };
}
Samples perSensor(std::function<std::optional<double>(SensorSnapshot const&)> value) {
  return
      [value = std::move(value)](BoardSnapshot const& b, Labels const& cell, Exposition::Emit const& emit) {
        for (SensorSnapshot const& s : b.sensors) emit(sensorLabels(cell, s), value(s));
      };
}
Samples perBoard(std::function<std::optional<double>(BoardSnapshot const&)> value) {
  return [value = std::move(value)](BoardSnapshot const& b, Labels const& cell,
                                    Exposition::Emit const& emit) { emit(cell, value(b)); };
}

}  // namespace

std::string metricsText(std::vector<BoardSnapshot> const& boards) {
  Exposition x(boards);
  x.family("sb820_board_time_seconds", "gauge", "Time on the board's clock (simulated seconds since start).",
           perBoard([](BoardSnapshot const& b) { return b.time; }));
  x.family("sb820_op_mode", "gauge", "Operational mode of the chip configuration (0 normal, 1 diagnostics).",
           perBoard([](BoardSnapshot const& b) { return double(b.opMode); }));
  x.family("sb820_callback_errors_total", "counter",
           "Exceptions from the agent's callbacks that reached the loop.",
           perBoard([](BoardSnapshot const& b) { return double(b.callbackErrors); }));
  // One family with three samples per board, told apart by the kind label, so that a query can sum
  // them or pick one. The counts become doubles, which is exact up to 2^53.
  x.family("sb820_register_accesses_total", "counter",
           "Accesses to the chip's registers through the access object.",
           [](BoardSnapshot const& b, Labels const& cell, Exposition::Emit const& emit) {
             emit(with(cell, {{"kind", "read"}}), double(b.accesses.reads));
             emit(with(cell, {{"kind", "write"}}), double(b.accesses.writes));
             emit(with(cell, {{"kind", "aux"}}), double(b.accesses.auxWrites));
           });

  x.family("sb820_fan_rpm", "gauge", "Rotor speed of the fan on the board (model chip).",
           perFan([](FanSnapshot const& f) { return f.rpm; }));
  x.family("sb820_fan_speed_percent", "gauge",
           "Fan speed the agent published, in percent of the fan's maximum.",
           perFan([](FanSnapshot const& f) { return f.speed; }));
  x.family("sb820_fan_request_percent", "gauge",
           "Fan speed requested by the cooling configuration, in percent.",
           perFan([](FanSnapshot const& f) { return f.request; }));
  x.family("sb820_fan_target_percent", "gauge",
           "Fan speed the agent aims at for the request, in percent (full speed for a request below 30).",
           perFan([](FanSnapshot const& f) { return f.target; }));
  x.family("sb820_pwm", "gauge", "PWM duty register of the fan's control group (0 to 255).",
           perFan([](FanSnapshot const& f) { return opt(f.pwm); }));
  x.family("sb820_fan_health", "gauge", "Fan health the agent published (1 working, 2 failed).",
           perFan([](FanSnapshot const& f) { return opt(f.health); }));
  // Three outcomes: health 2 gives 1, another published health gives 0, and an unpublished health
  // gives no sample, since a 0 there would claim a fan without fault.
  x.family("sb820_fan_fault", "gauge", "1 when the agent published the fan as failed.",
           perFan([](FanSnapshot const& f) { return f.health ? flag(*f.health == 2) : std::nullopt; }));
  x.family("sb820_fan_polls_total", "counter", "Fan speeds the agent published (one per poll).",
           perFan([](FanSnapshot const& f) { return double(f.polls); }));

  x.family("sb820_temp_celsius", "gauge", "Temperature the agent published.",
           perSensor([](SensorSnapshot const& s) { return s.temperature; }));
  x.family("sb820_temp_highest_celsius", "gauge", "Highest temperature the agent published.",
           perSensor([](SensorSnapshot const& s) { return s.maximum; }));
  x.family("sb820_temp_board_celsius", "gauge",
           "Temperature of the sensor's thermal node on the board (model chip).",
           perSensor([](SensorSnapshot const& s) { return s.board; }));
  x.family("sb820_temp_health", "gauge",
           "Sensor health the agent published (1 plausible, 2 implausible, 3 failed).",
           perSensor([](SensorSnapshot const& s) { return opt(s.health); }));
  // Only health 3 counts as a fault. An implausible sensor, health 2, reports 0 here and shows up
  // in sb820_temp_health instead.
  x.family("sb820_temp_fault", "gauge", "1 when the agent published the sensor as failed.",
           perSensor([](SensorSnapshot const& s) { return s.health ? flag(*s.health == 3) : std::nullopt; }));
  x.family("sb820_temp_readings_total", "counter", "Temperatures the agent published (one per reading pass).",
           perSensor([](SensorSnapshot const& s) { return double(s.readings); }));
  x.family("sb820_temp_implausible_total", "counter", "Reading passes the agent judged implausible.",
           perSensor([](SensorSnapshot const& s) { return double(s.rejections); }));

  // A colour the block does not have yields no sample, whereas one it has but that is dark yields
  // 0.
  x.family("sb820_led_lit", "gauge", "1 when the LED element is lit now.",
           [](BoardSnapshot const& b, Labels const& cell, Exposition::Emit const& emit) {
             for (LedSnapshot const& l : b.leds) {
               if (l.hasRed) emit(with(cell, {{"led", l.name}, {"color", "red"}}), flag(l.redLit));
               if (l.hasGreen) emit(with(cell, {{"led", l.name}, {"color", "green"}}), flag(l.greenLit));
             }
           });
  // The period is a plain double in the snapshot, so each LED block gets a sample, and a steady
  // light reads 0.
  x.family("sb820_led_flash_period_seconds", "gauge",
           "Flash period of the LED block's light setting (0: steady).",
           [](BoardSnapshot const& b, Labels const& cell, Exposition::Emit const& emit) {
             for (LedSnapshot const& l : b.leds) emit(with(cell, {{"led", l.name}}), l.flashPeriod);
           });
  return x.text();
}

}  // namespace Http
