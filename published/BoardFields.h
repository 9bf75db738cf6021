// What a board publishes, field by field: one table per record kind (the
// board, a fan, a sensor, an LED block), one row per field, each with how
// every outward view shows it (Field.h). The HTTP bridge's JSON and
// /metrics, the state database's hashes, the simulator's CSV table, its
// summary and the rack summary all walk these tables, so a field added here
// reaches each of them (docs/adding-a-field.md).
//
// Within a table, rows stand in the order of the JSON snapshot's keys; the
// CSV and summary columns follow the same order. Where a view has always
// read a field its own way, its column carries its own reader.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "published/BoardSnapshot.h"
#include "published/Field.h"
#include "published/StateDbTables.h"

namespace Published {

// The chip configuration's opMode by its name; empty for a value with none
// (the agent treats it as normal mode).
constexpr std::string_view modeName(std::uint32_t mode) {
  // The empty result is the signal callers test for a mode without a name, and each picks its own
  // fallback: for mode 7, modeValue gives the whole number 7, while the opModeName row builds a
  // text from "opMode " and 7. modeWords does not go through this function but switches on the
  // same numbers itself, so a newly named mode has to be added in both places.
  return mode == 0 ? "normalMode" : mode == 1 ? "diagsMode" : "";
}
// The mode as the state database writes it: its name, or its number.
Value modeValue(BoardSnapshot const& board);
// The summary's words for the mode, with what it means for the agent.
std::string modeWords(Value const& mode);
// The summary's words for a flash period: "every 0.50 s", or "no" for steady light.
std::string flashingWords(Value const& period);

// A state's position is its health number, so the order here is part of the meaning: 0 is unknown,
// 1 working, 2 failed, as the health metric's help text also says. Inserting or reordering an
// entry changes the name shown for numbers the agent already publishes.
inline constexpr StateName kFanStates[] = {{"unknown"}, {"working"}, {"failed", true}};
// Sensors have one state more than fans, which moves failed from position 2 to position 3. The
// number 2 therefore means implausible here but failed for a fan, and the two lists and their
// constants cannot stand in for each other.
inline constexpr StateName kSensorStates[] = {{"unknown"}, {"plausible"}, {"implausible"}, {"failed", true}};
// Must equal the position of "failed" in kFanStates. The fault row compares against this number
// and not against the name, and the build checks below the tables do not compare the two, so
// change them together.
inline constexpr unsigned kFanFailed = 2;
// Position of "failed" in kSensorStates, to be kept in step with that list in the same way. With 2
// here, an implausible sensor would be reported as a fault.
inline constexpr unsigned kSensorFailed = 3;

// Designated initializers must follow the order in which Field declares its members, and a member
// left out keeps its default. A row with no JSON key, such as "opMode in force", is skipped by the
// duplicate-key check. That row and "opMode" both write a field called opMode, which is allowed
// because their tables differ. The three access rows form one metric family told apart by the kind
// label: they need the same type, help and order, and a row of another metric placed between them
// fails the build, while a row without a metric does not.
inline constexpr Field<BoardSnapshot> kBoardFields[] = {
    {.name = "cell",
     .read = [](BoardSnapshot const& b) { return Value::whole(b.cell); },
     .metricLabel = "cell",
     .json = {"cell"}},
    {.name = "source",
     .read = [](BoardSnapshot const& b) { return Value::text(b.source); },
     .json = {"source"}},
    {.name = "chip", .read = [](BoardSnapshot const& b) { return Value::text(b.chip); }, .json = {"chip"}},
    {.name = "time",
     .unit = Unit::seconds,
     .read = [](BoardSnapshot const& b) { return Value::number(b.time); },
     .json = {"t"},
     .metric = {.name = "sb820_board_time_seconds",
                .type = MetricType::gauge,
                .help = "Time on the board's clock (simulated seconds since start)."},
     .csv = {.name = "t", .digits = 12}},
    {.name = "until",
     .unit = Unit::seconds,
     .read = [](BoardSnapshot const& b) { return Value::number(b.until); },
     .json = {"until"}},
    {.name = "realtime",
     .read = [](BoardSnapshot const& b) { return Value::flag(b.realtime); },
     .json = {"realtime"}},
    {.name = "running",
     .read = [](BoardSnapshot const& b) { return Value::flag(b.running); },
     .json = {"running"}},
    // The mode the configuration asks for, which the agent takes at once.
    {.name = "opMode",
     .read = [](BoardSnapshot const& b) { return Value::whole(b.opMode); },
     .json = {"opMode"},
     .metric = {.name = "sb820_op_mode",
                .type = MetricType::gauge,
                .help = "Operational mode of the chip configuration (0 normal, 1 diagnostics)."},
     .redis = {kModeConfigTable, "opMode", modeValue},
     .summary = {.heading = "operational mode", .show = modeWords}},
    {.name = "opModeName",
     .read =
         [](BoardSnapshot const& b) {
           // The view refers to a string literal inside modeName and not to the snapshot, so it
           // stays valid however long the resulting value is kept.
           std::string_view const name = modeName(b.opMode);
           // Both branches give a text value, unlike modeValue, which falls back to a bare number.
           // Mode 1 gives "diagsMode"; mode 5 has no name, so the prefix and the number are passed
           // on together. The plain number is available under the separate opMode key.
           return name.empty() ? Value::text("opMode ", b.opMode) : Value::text(name);
         },
     .json = {"opModeName"}},
    // The mode in force, as the board's state tells it.
    {.name = "opMode in force", .read = modeValue, .redis = {kBoardStateTable, "opMode"}},
    {.name = "callbackErrors",
     .read = [](BoardSnapshot const& b) { return Value::whole(b.callbackErrors); },
     .json = {"callbackErrors"},
     .metric = {.name = "sb820_callback_errors_total",
                .type = MetricType::counter,
                .help = "Exceptions from the agent's callbacks that reached the loop."}},
    {.name = "register reads",
     .read = [](BoardSnapshot const& b) { return Value::whole(b.accesses.reads); },
     .json = {"read", "accesses"},
     .metric = {.name = "sb820_register_accesses_total",
                .type = MetricType::counter,
                .help = "Accesses to the chip's registers through the access object.",
                .label = {"kind", "read"}}},
    {.name = "register writes",
     .read = [](BoardSnapshot const& b) { return Value::whole(b.accesses.writes); },
     .json = {"write", "accesses"},
     .metric = {.name = "sb820_register_accesses_total",
                .type = MetricType::counter,
                .help = "Accesses to the chip's registers through the access object.",
                .label = {"kind", "write"}}},
    {.name = "aux writes",
     .read = [](BoardSnapshot const& b) { return Value::whole(b.accesses.auxWrites); },
     .json = {"aux", "accesses"},
     .metric = {.name = "sb820_register_accesses_total",
                .type = MetricType::counter,
                .help = "Accesses to the chip's registers through the access object.",
                .label = {"kind", "aux"}}},
};

// A fan's target while it is configured; the tables keep showing the last
// one after the fan was removed.
inline constexpr Reader<FanSnapshot> kLastTarget = [](FanSnapshot const& f) {
  // Leaves out the configured test that the target row's main reader makes. For a fan removed
  // while its target was 60, the JSON and metric views get an empty value, while the CSV and
  // summary columns, which name this reader, still get 60.
  return Value::number(f.target);
};

// The id, group and label rows carry a metricLabel, and so supply the labels that tell one fan's
// samples from another's. Request and speed both write a state-database field named speed, but
// into the configuration and the state table respectively, so they do not collide. The duty row
// turns the 0 to 255 register value into percent: 51 gives 51 * 100.0 / 255.0 = 20, and 255 gives
// 100. It tests that pwm is present before reading it, so a stored 0 yields 0 percent and a
// missing pwm yields an empty value. The 100.0 keeps the division in floating point.
inline constexpr Field<FanSnapshot> kFanFields[] = {
    {.name = "id",
     .read = [](FanSnapshot const& f) { return Value::whole(f.id); },
     .metricLabel = "fan",
     .json = {"id"}},
    {.name = "group",
     .read = [](FanSnapshot const& f) { return Value::whole(f.group); },
     .metricLabel = "group",
     .json = {"group"},
     .summary = {.heading = "group"}},
    {.name = "label",
     .read = [](FanSnapshot const& f) { return Value::text(f.label); },
     .metricLabel = "label",
     .json = {"label"},
     .summary = {.heading = "fan", .names = true, .rack = true}},
    {.name = "configured",
     .read = [](FanSnapshot const& f) { return Value::flag(f.configured); },
     .json = {"configured"}},
    {.name = "maxRpm",
     .unit = Unit::rpm,
     .read = [](FanSnapshot const& f) { return Value::whole(f.maxRpm); },
     .json = {"maxRpm"}},
    {.name = "request",
     .unit = Unit::percent,
     .read = [](FanSnapshot const& f) { return Value::number(f.request); },
     .json = {"request"},
     .metric = {.name = "sb820_fan_request_percent",
                .type = MetricType::gauge,
                .help = "Fan speed requested by the cooling configuration, in percent."},
     .redis = {kFanConfigTable, "speed"},
     .csv = {.name = "request"},
     .summary = {.heading = "request", .rack = true}},
    {.name = "target",
     .unit = Unit::percent,
     .read = [](FanSnapshot const& f) { return f.configured ? Value::number(f.target) : Value(); },
     .json = {"target"},
     .metric =
         {.name = "sb820_fan_target_percent",
          .type = MetricType::gauge,
          .help =
              "Fan speed the agent aims at for the request, in percent (full speed for a request below 30)."},
     .csv = {.name = "target", .read = kLastTarget},
     .summary = {.heading = "target", .read = kLastTarget}},
    {.name = "pwm",
     .unit = Unit::dutyStep,
     .read = [](FanSnapshot const& f) { return Value::whole(f.pwm); },
     .json = {"pwm"},
     .metric = {.name = "sb820_pwm",
                .type = MetricType::gauge,
                .help = "PWM duty register of the fan's control group (0 to 255)."}},
    {.name = "duty",
     .unit = Unit::percent,
     .read = [](FanSnapshot const& f) { return f.pwm ? Value::number(*f.pwm * 100.0 / 255.0) : Value(); },
     .json = {"duty"},
     .csv = {.name = "duty"},
     .summary = {.heading = "duty"}},
    {.name = "rpm",
     .unit = Unit::rpm,
     .read = [](FanSnapshot const& f) { return Value::number(f.rpm); },
     .json = {"rpm"},
     .metric = {.name = "sb820_fan_rpm",
                .help = "Rotor speed of the fan on the board (model chip).",
                .order = -1},
     .csv = {.name = "rpm"},
     .summary = {.heading = "rpm", .rack = true}},
    {.name = "speed",
     .unit = Unit::percent,
     .read = [](FanSnapshot const& f) { return Value::number(f.speed); },
     .json = {"speed"},
     .metric = {.name = "sb820_fan_speed_percent",
                .help = "Fan speed the agent published, in percent of the fan's maximum.",
                .order = -1},
     .redis = {kFanStateTable, "speed"},
     .csv = {.name = "speed"},
     .summary = {.heading = "speed", .rack = true}},
    {.name = "health",
     .read = [](FanSnapshot const& f) { return Value::state(f.health); },
     .states = kFanStates,
     .json = {"health"},
     .metric = {.name = "sb820_fan_health",
                .type = MetricType::gauge,
                .help = "Fan health the agent published (1 working, 2 failed)."},
     .redis = {kFanStateTable, "hwStatus"},
     .csv = {.name = "health"},
     .summary = {.heading = "health", .rack = true}},
    {.name = "fault",
     .read =
         [](FanSnapshot const& f) {
           // The first test asks whether a health was published at all and must come before the
           // dereference; the second rules out 0, unknown. A missing or unknown health thus gives
           // an empty value, 1 gives false and 2 gives true, so a fan whose state is not yet known
           // is not reported as free of faults.
           return f.health && *f.health ? Value::flag(*f.health == kFanFailed) : Value();
         },
     .metric = {.name = "sb820_fan_fault",
                .type = MetricType::gauge,
                .help = "1 when the agent published the fan as failed."}},
    {.name = "polls",
     .read = [](FanSnapshot const& f) { return Value::whole(f.polls); },
     .json = {"polls"},
     .metric = {.name = "sb820_fan_polls_total",
                .type = MetricType::counter,
                .help = "Fan speeds the agent published (one per poll)."}},
};

// The summary counts a sensor's readings only where it has a status record.
inline constexpr Reader<SensorSnapshot> kStatusReadings = [](SensorSnapshot const& s) {
  // Tests for the presence of a health, not its value: a sensor whose health is 0, unknown, still
  // shows its count, even a count of 0. The row's main reader has no such test, so the JSON and
  // metric views get the count with or without a status record.
  return s.health ? Value::whole(s.readings) : Value();
};
// Uses the same condition as kStatusReadings, so the summary's readings and rejections columns are
// filled or left empty together for a given sensor.
inline constexpr Reader<SensorSnapshot> kStatusRejections = [](SensorSnapshot const& s) {
  // A sensor with a record and no rejections gives 0 here, which stays distinct from the empty
  // value of a sensor that has no record.
  return s.health ? Value::whole(s.rejections) : Value();
};

// The input and label rows supply the metric labels sensor and label. Some row names differ from
// what the views call the field: "maximum" is published as maxTemperature in both the JSON and the
// state database, so renaming the row leaves those keys alone, while editing the keys changes what
// outside readers see. Offset is written to the temperature configuration table, whereas
// temperature, maximum, its time and health go to the state table. Readings and rejections replace
// the main reader for the summary alone.
inline constexpr Field<SensorSnapshot> kSensorFields[] = {
    {.name = "input",
     .read = [](SensorSnapshot const& s) { return Value::whole(s.input); },
     .metricLabel = "sensor",
     .json = {"input"}},
    {.name = "label",
     .read = [](SensorSnapshot const& s) { return Value::text(s.label); },
     .metricLabel = "label",
     .json = {"label"},
     .summary = {.heading = "sensor", .names = true, .rack = true}},
    {.name = "configured",
     .read = [](SensorSnapshot const& s) { return Value::flag(s.configured); },
     .json = {"configured"}},
    {.name = "offset",
     .unit = Unit::celsius,
     .read = [](SensorSnapshot const& s) { return Value::number(s.offset); },
     .json = {"offset"},
     .redis = {kTempConfigTable, "offset"}},
    {.name = "board",
     .unit = Unit::celsius,
     .read = [](SensorSnapshot const& s) { return Value::number(s.board); },
     .json = {"board"},
     .metric = {.name = "sb820_temp_board_celsius",
                .type = MetricType::gauge,
                .help = "Temperature of the sensor's thermal node on the board (model chip)."},
     .csv = {.name = "board"},
     .summary = {.heading = "board", .decimals = 1, .rack = true}},
    {.name = "temperature",
     .unit = Unit::celsius,
     .read = [](SensorSnapshot const& s) { return Value::number(s.temperature); },
     .json = {"temperature"},
     .metric = {.name = "sb820_temp_celsius", .help = "Temperature the agent published.", .order = -1},
     .redis = {kTempStateTable, "temperature"},
     .csv = {.name = "temperature"},
     .summary = {.heading = "temperature", .decimals = 1, .rack = true}},
    {.name = "maximum",
     .unit = Unit::celsius,
     .read = [](SensorSnapshot const& s) { return Value::number(s.maximum); },
     .json = {"maxTemperature"},
     .metric = {.name = "sb820_temp_highest_celsius",
                .help = "Highest temperature the agent published.",
                .order = -1},
     .redis = {kTempStateTable, "maxTemperature"},
     .summary = {.heading = "maximum", .decimals = 1, .rack = true}},
    {.name = "maximumTime",
     .unit = Unit::seconds,
     .read = [](SensorSnapshot const& s) { return Value::number(s.maximumTime); },
     .json = {"maxTemperatureTime"},
     .redis = {kTempStateTable, "maxTemperatureTime"}},
    {.name = "health",
     .read = [](SensorSnapshot const& s) { return Value::state(s.health); },
     .states = kSensorStates,
     .json = {"health"},
     .metric = {.name = "sb820_temp_health",
                .type = MetricType::gauge,
                .help = "Sensor health the agent published (1 plausible, 2 implausible, 3 failed)."},
     .redis = {kTempStateTable, "hwStatus"},
     .csv = {.name = "health"},
     .summary = {.heading = "health", .rack = true}},
    {.name = "fault",
     .read =
         [](SensorSnapshot const& s) {
           // Works like the fan's fault row but with the sensor's numbering: a missing health or 0
           // gives an empty value, 1 and 2 give false, and 3 gives true. An implausible sensor
           // therefore does not count as a fault; it shows in the health row and in the rejections
           // count.
           return s.health && *s.health ? Value::flag(*s.health == kSensorFailed) : Value();
         },
     .metric = {.name = "sb820_temp_fault",
                .type = MetricType::gauge,
                .help = "1 when the agent published the sensor as failed."}},
    {.name = "readings",
     .read = [](SensorSnapshot const& s) { return Value::whole(s.readings); },
     .json = {"readings"},
     .metric = {.name = "sb820_temp_readings_total",
                .type = MetricType::counter,
                .help = "Temperatures the agent published (one per reading pass)."},
     .summary = {.heading = "readings", .rack = true, .read = kStatusReadings}},
    {.name = "rejections",
     .read = [](SensorSnapshot const& s) { return Value::whole(s.rejections); },
     .json = {"rejections"},
     .metric = {.name = "sb820_temp_implausible_total",
                .type = MetricType::counter,
                .help = "Reading passes the agent judged implausible."},
     .summary = {.heading = "rejections", .rack = true, .read = kStatusRejections}},
};

// What the block's pins show, in words.
constexpr std::string_view ledStateText(bool red, bool green) {
  // The test for both colours has to come first, since a lit red would otherwise hide a lit green.
  // The four combinations each have a word: true and true give "red+green", false and false give
  // "dark". The results are string literals, so the returned view does not dangle.
  return red && green ? "red+green" : red ? "red" : green ? "green" : "dark";
}

// Two sets of rows have nearly the same names and must not be mixed up. "red lit" and "green lit"
// read what is lit now and use the JSON keys red and green; "redLit", "greenLit" and "redGreenLit"
// read the light setting and also go to the LED configuration table. The two lit rows share one
// metric family, so they stay together, and their metric readers give an empty value for a colour
// the block lacks, where the JSON gets the plain flag. In the summary, a flashPeriod of 0.5 reads
// "every 0.50 s", and 0 reads "no".
inline constexpr Field<LedSnapshot> kLedFields[] = {
    {.name = "name",
     .read = [](LedSnapshot const& l) { return Value::text(l.name); },
     .metricLabel = "led",
     .json = {"name"},
     .summary = {.heading = "LED", .names = true}},
    {.name = "hasRed",
     .read = [](LedSnapshot const& l) { return Value::flag(l.hasRed); },
     .json = {"hasRed"}},
    {.name = "hasGreen",
     .read = [](LedSnapshot const& l) { return Value::flag(l.hasGreen); },
     .json = {"hasGreen"}},
    // A sample per element the block has.
    {.name = "red lit",
     .read = [](LedSnapshot const& l) { return Value::flag(l.redLit); },
     .json = {"red"},
     .metric = {.name = "sb820_led_lit",
                .type = MetricType::gauge,
                .help = "1 when the LED element is lit now.",
                .label = {"color", "red"},
                .read = [](LedSnapshot const& l) { return l.hasRed ? Value::flag(l.redLit) : Value(); }}},
    {.name = "green lit",
     .read = [](LedSnapshot const& l) { return Value::flag(l.greenLit); },
     .json = {"green"},
     .metric = {.name = "sb820_led_lit",
                .type = MetricType::gauge,
                .help = "1 when the LED element is lit now.",
                .label = {"color", "green"},
                .read = [](LedSnapshot const& l) { return l.hasGreen ? Value::flag(l.greenLit) : Value(); }}},
    {.name = "state",
     .read = [](LedSnapshot const& l) { return Value::text(ledStateText(l.redLit, l.greenLit)); },
     .csv = {.name = ""},
     .summary = {.heading = "state"}},
    {.name = "greenLit",
     .read = [](LedSnapshot const& l) { return Value::flag(l.settingGreen); },
     .json = {"greenLit"},
     .redis = {kLedConfigTable, "greenLit"}},
    {.name = "redLit",
     .read = [](LedSnapshot const& l) { return Value::flag(l.settingRed); },
     .json = {"redLit"},
     .redis = {kLedConfigTable, "redLit"}},
    {.name = "redGreenLit",
     .read = [](LedSnapshot const& l) { return Value::flag(l.settingRedGreen); },
     .json = {"redGreenLit"},
     .redis = {kLedConfigTable, "redGreenLit"}},
    {.name = "flashPeriod",
     .unit = Unit::seconds,
     .read = [](LedSnapshot const& l) { return Value::number(l.flashPeriod); },
     .json = {"flashPeriod"},
     .metric = {.name = "sb820_led_flash_period_seconds",
                .type = MetricType::gauge,
                .help = "Flash period of the LED block's light setting (0: steady)."},
     .redis = {kLedConfigTable, "flashPeriod"},
     .summary = {.heading = "flashing", .decimals = 2, .show = flashingWords}},
};

}  // namespace Published
