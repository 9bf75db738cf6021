// Published::Field: one row of the tables of what a board publishes
// (BoardFields.h). A row names a field of a record kind (BoardSnapshot.h),
// says how its value is read from the record, and for each outward view how
// that view shows it: its metric, its state-database field, its JSON key,
// its CSV column, its summary column. A view leaves out a field whose column
// is empty.
//
// Rows are constant data: names are string literals and readers plain
// function pointers, so that a view can walk a table at no cost, or build
// once per board what stays the same from one pass to the next (the labels
// of a board's samples, a state-database key's fields) and write only the
// numbers each time.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Published {

// A field's value as every view takes it: absent (not there), a number, a
// whole number, a flag, a state (a health code, 0 while unknown) or a text.
class Value {
 public:
  enum class Kind : std::uint8_t { absent, number, whole, flag, state, text };

  constexpr Value() = default;
  static constexpr Value number(double v) {
    Value x(Kind::number);
    x.number_ = v;
    return x;
  }
  static constexpr Value number(std::optional<double> v) { return v ? number(*v) : Value(); }
  static constexpr Value whole(std::uint64_t v) {
    Value x(Kind::whole);
    x.whole_ = v;
    return x;
  }
  static constexpr Value whole(std::optional<unsigned> v) { return v ? whole(*v) : Value(); }
  static constexpr Value flag(bool v) {
    Value x(Kind::flag);
    x.whole_ = v ? 1 : 0;
    return x;
  }
  static constexpr Value state(std::optional<unsigned> code) {
    if (!code) return {};
    Value x(Kind::state);
    x.whole_ = *code;
    return x;
  }
  static constexpr Value text(std::string_view v) {
    Value x(Kind::text);
    x.text_ = v;
    return x;
  }
  // A short text made on the spot ("opMode 7"), kept in the value itself.
  static Value text(std::string_view prefix, std::uint64_t number);

  constexpr Kind kind() const { return kind_; }
  constexpr bool absent() const { return kind_ == Kind::absent; }
  constexpr double number() const { return number_; }
  constexpr std::uint64_t whole() const { return whole_; }  // also a flag's 0 or 1 and a state's code
  constexpr bool flag() const { return whole_ != 0; }
  constexpr std::string_view text() const { return own_ ? std::string_view(buffer_, own_) : text_; }
  // A state's code 0: no verdict yet. The JSON snapshot and the metrics
  // show it as no value, the tables and the state database as the code.
  constexpr bool unknownState() const { return kind_ == Kind::state && whole_ == 0; }

 private:
  explicit constexpr Value(Kind kind) : kind_(kind) {}
  Kind kind_ = Kind::absent;
  std::uint8_t own_ = 0;  // characters of buffer_ in use
  char buffer_[30] = {};
  double number_ = 0.0;
  std::uint64_t whole_ = 0;
  std::string_view text_;
};

enum class Unit : std::uint8_t { none, percent, rpm, celsius, seconds, dutyStep };

// How the summary writes a unit after a number (an rpm column says so in its heading).
constexpr std::string_view unitSuffix(Unit unit) {
  switch (unit) {
    case Unit::percent: return " %";
    case Unit::celsius: return " °C";
    case Unit::seconds: return " s";
    default: return "";
  }
}

// The name of a state's code; an alarm is written in capitals in the summary.
struct StateName {
  std::string_view name = {};
  bool alarm = false;
};

template <class Record>
using Reader = Value (*)(Record const&);

struct Label {
  std::string_view name = {};
  std::string_view value = {};
};

enum class MetricType : std::uint8_t { gauge, counter };
constexpr std::string_view typeName(MetricType type) {
  return type == MetricType::gauge ? "gauge" : "counter";
}

struct JsonColumn {
  constexpr JsonColumn() = default;
  constexpr JsonColumn(std::string_view key, std::string_view within = {}) : key(key), within(within) {}
  std::string_view key;     // empty: not in the JSON snapshot
  std::string_view within;  // the object it stands in, when not the record's own ("accesses")
};

template <class Record>
struct MetricColumn {
  std::string_view name = {};  // the family; empty: no metric
  MetricType type = MetricType::gauge;
  std::string_view help = {};
  Label label = {};               // a label of this row's samples beside the element's (kind="read")
  Reader<Record> read = nullptr;  // where a sample differs from the field's value; absent: no sample
  // A record kind's families are exposed by this, then in the table's
  // order; negative puts a family before those of the rows above it.
  int order = 0;
};

// A hash field of the state database; the key's table is one of StateDbTables.h.
template <class Record>
struct RedisColumn {
  std::string_view table = {};  // empty: not mirrored
  std::string_view field = {};
  Reader<Record> read = nullptr;
};

template <class Record>
struct CsvColumn {
  // After the element's prefix ("fan1." + "request"); empty: the prefix is the
  // heading ("led.status"); none: not in the table.
  std::optional<std::string_view> name = {};
  int digits = 6;  // significant digits of a number
  Reader<Record> read = nullptr;
};

template <class Record>
struct SummaryColumn {
  std::string_view heading = {};  // empty: not in the summary
  int decimals = 0;               // of a number
  bool names = false;             // the element's name: the first column, marked when removed
  bool rack = false;              // also in the rack summary's worst lists
  Reader<Record> read = nullptr;
  std::string (*show)(Value const&) = nullptr;  // a form of its own
};

template <class Record>
struct Field {
  std::string_view name = {};  // as the documentation calls it
  Unit unit = Unit::none;
  Reader<Record> read = nullptr;
  std::span<StateName const> states = {};  // a state's names, by code
  std::string_view metricLabel = {};       // every sample of the element carries this field as this label
  JsonColumn json = {};
  MetricColumn<Record> metric = {};
  RedisColumn<Record> redis = {};
  CsvColumn<Record> csv = {};
  SummaryColumn<Record> summary = {};
};

// The value a view shows: its own reading where the row gives one.
template <class Record>
constexpr Value valueFor(Field<Record> const& field, Reader<Record> view, Record const& record) {
  return (view ? view : field.read)(record);
}

}  // namespace Published
