#include "bridge/http/MetricsText.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <chrono>
#include <cstring>
#include <numeric>

#include "published/BoardFields.h"
#include "published/NumberText.h"

namespace Http {

namespace {

using Published::Field;
using Published::MetricKind;
using Published::Value;

void appendEscaped(std::string& out, std::string_view value) {
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
}

void appendWhole(std::string& out, std::uint64_t value) {
  char text[20];
  auto const end = std::to_chars(text, text + sizeof text, value).ptr;
  out.append(text, end);
}

// The shortest text that reads back as the same double, or the format's
// word for a value that is not finite.
void appendDouble(std::string& out, double value) {
  if (auto const word = Published::nonFiniteText(value, Published::kExpositionSpelling)) {
    out += *word;
    return;
  }
  char text[32];  // the longest shortest form, "-2.2250738585072014e-308", takes 24
  auto const end = std::to_chars(text, text + sizeof text, value).ptr;
  out.append(text, end);
}

// A label's value: a text escaped, a flag as true or false, a number's digits.
void appendLabelValue(std::string& out, Value const& value) {
  switch (value.kind()) {
    case Value::Kind::absent: break;
    case Value::Kind::text: appendEscaped(out, value.text()); break;
    case Value::Kind::flag: out += value.flag() ? "true" : "false"; break;
    case Value::Kind::number: appendDouble(out, value.number()); break;
    default: appendWhole(out, value.whole());
  }
}

void appendLabel(std::string& out, std::string_view name, Value const& value) {
  out.append(name).append("=\"");
  appendLabelValue(out, value);
  out += '"';
}

// A sample's value; false (nothing written) for a value the board does not
// have, a state still unknown included, rather than a made-up 0.
bool appendSample(std::string& out, Value const& value) {
  switch (value.kind()) {
    case Value::Kind::number: appendDouble(out, value.number()); return true;
    case Value::Kind::whole:
    case Value::Kind::flag:
    case Value::Kind::state:
      if (value.unknownState()) return false;
      appendWhole(out, value.whole());
      return true;
    default: return false;
  }
}

// The record kinds, and how a board holds the records of each.
enum class Table : std::uint8_t { board, fan, sensor, led };
constexpr std::size_t kTables = 4;

template <Table>
struct Kind;
template <>
struct Kind<Table::board> {
  static constexpr std::span<Field<BoardSnapshot> const> fields{Published::kBoardFields};
  static std::span<BoardSnapshot const> records(BoardSnapshot const& b) { return {&b, 1}; }
};
template <>
struct Kind<Table::fan> {
  static constexpr std::span<Field<FanSnapshot> const> fields{Published::kFanFields};
  static std::span<FanSnapshot const> records(BoardSnapshot const& b) { return b.fans; }
};
template <>
struct Kind<Table::sensor> {
  static constexpr std::span<Field<SensorSnapshot> const> fields{Published::kSensorFields};
  static std::span<SensorSnapshot const> records(BoardSnapshot const& b) { return b.sensors; }
};
template <>
struct Kind<Table::led> {
  static constexpr std::span<Field<LedSnapshot> const> fields{Published::kLedFields};
  static std::span<LedSnapshot const> records(BoardSnapshot const& b) { return b.leds; }
};

// Calls f(std::integral_constant<Table, T>) for the table t names.
template <class F>
void withTable(Table t, F&& f) {
  switch (t) {
    case Table::board: f(std::integral_constant<Table, Table::board>()); break;
    case Table::fan: f(std::integral_constant<Table, Table::fan>()); break;
    case Table::sensor: f(std::integral_constant<Table, Table::sensor>()); break;
    case Table::led: f(std::integral_constant<Table, Table::led>()); break;
  }
}
template <class F>
void forEachTable(F&& f) {
  for (std::size_t t = 0; t < kTables; ++t) withTable(static_cast<Table>(t), f);
}

template <class Record>
Value metricValue(Field<Record> const& field, Record const& record) {
  return Published::valueFor(field, field.metric.read, record);
}

// A family's rows in one table.
struct Part {
  Table table;
  std::vector<std::size_t> rows;
};

struct Family {
  std::string_view name;
  MetricKind kind;
  bool perGroup;
  std::string header;  // its HELP and TYPE lines
  std::vector<Part> parts;
};

// What every scrape walks, made once from the tables: the families in the
// order they are exposed, each with its rows in every table that has some,
// and per table the rows that give labels.
struct Plan {
  std::vector<Family> families;
  std::array<std::vector<std::size_t>, kTables> labels;       // every sample of the element
  std::array<std::vector<std::size_t>, kTables> groupLabels;  // every sample of its group
  std::array<std::vector<std::size_t>, kTables> shape;        // every row whose value stands in a label
};

// A family's HELP and TYPE lines. A help text has nothing to escape (no
// backslash, no line break): the tables' are checked as they are built.
void family(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
  out.append("# HELP ").append(name).append(" ").append(help);
  out.append("\n# TYPE ").append(name).append(" ").append(type).append("\n");
}

// A record kind's families stand by their rows' order, then in the
// table's; a family that an earlier table has (the label info series,
// which fans and temperature inputs share) is exposed there, whole.
template <Table T>
void addTable(Plan& plan) {
  auto const fields = Kind<T>::fields;
  std::vector<std::size_t> rows(fields.size());
  std::iota(rows.begin(), rows.end(), std::size_t{0});
  std::stable_sort(rows.begin(), rows.end(), [&](std::size_t a, std::size_t b) {
    return fields[a].metric.order < fields[b].metric.order;
  });
  auto& shape = plan.shape[static_cast<std::size_t>(T)];
  for (std::size_t r = 0; r < fields.size(); ++r) {
    auto const& m = fields[r].metric;
    if (m.name.empty()) continue;
    if (m.kind == MetricKind::label) plan.labels[static_cast<std::size_t>(T)].push_back(r);
    if (m.kind == MetricKind::groupLabel) plan.groupLabels[static_cast<std::size_t>(T)].push_back(r);
    if (m.kind == MetricKind::label || m.kind == MetricKind::groupLabel || m.kind == MetricKind::info)
      shape.push_back(r);
  }
  for (std::size_t r : rows) {
    auto const& m = fields[r].metric;
    if (m.name.empty() || m.kind == MetricKind::label || m.kind == MetricKind::groupLabel) continue;
    auto known = std::find_if(plan.families.begin(), plan.families.end(),
                              [&](Family const& f) { return f.name == m.name; });
    if (known == plan.families.end()) {
      std::string header;
      family(header, m.name, Published::typeName(m.type), m.help);
      plan.families.push_back({m.name, m.kind, m.perGroup, std::move(header), {}});
      known = plan.families.end() - 1;
    }
    if (known->parts.empty() || known->parts.back().table != T) known->parts.push_back({T, {}});
    known->parts.back().rows.push_back(r);
  }
}

Plan const& plan() {
  static Plan const made = [] {
    Plan p;
    forEachTable([&p](auto t) { addTable<decltype(t)::value>(p); });
    return p;
  }();
  return made;
}

// The values a board's labels are made of, as bytes to compare: the number
// of each kind of element, then every label row's value of each.
void appendShape(std::string& key, std::uint64_t count) {
  char bytes[sizeof count];
  std::memcpy(bytes, &count, sizeof count);
  key.append(bytes, sizeof bytes);
}
void appendShape(std::string& key, Value const& value) {
  key += static_cast<char>(value.kind());
  if (value.kind() == Value::Kind::text) {
    appendShape(key, value.text().size());
    key.append(value.text());
  } else if (value.kind() == Value::Kind::number) {
    appendShape(key, std::bit_cast<std::uint64_t>(value.number()));
  } else {
    appendShape(key, value.whole());
  }
}

void shapeOf(std::string& key, BoardSnapshot const& board, Plan const& plan) {
  forEachTable([&](auto t) {
    constexpr Table T = decltype(t)::value;
    auto const fields = Kind<T>::fields;
    auto const records = Kind<T>::records(board);
    appendShape(key, records.size());
    for (auto const& record : records)
      for (std::size_t r : plan.shape[static_cast<std::size_t>(T)])
        appendShape(key, metricValue(fields[r], record));
  });
}

// "name{labels" and one more label, if any: a sample's text up to its
// closing brace.
void openSample(std::string& out, std::string_view name, std::string_view labels, std::string_view extra) {
  out.append(name).append("{").append(labels);
  if (!labels.empty() && !extra.empty()) out += ',';
  out.append(extra);
}

}  // namespace

// A board's samples as text up to their values, in the order a scrape
// writes them: for each family, its samples of this board ("slots", one
// after another in text, ends[i] the end of slot i).
struct MetricsRenderer::BoardText {
  std::string shape;  // what the text was built for
  std::string text;
  std::vector<std::uint32_t> ends;
  std::vector<std::uint32_t> firstSlot;  // of each family
  // Per table, per element: whether it is the first of its control group.
  std::array<std::vector<bool>, kTables> leads;

  std::string_view slot(std::size_t i) const {
    std::size_t const begin = i ? ends[i - 1] : 0;
    return {text.data() + begin, ends[i] - begin};
  }
  void endSlot() { ends.push_back(static_cast<std::uint32_t>(text.size())); }

  void build(BoardSnapshot const& board, Plan const& plan);
  template <Table T>
  void buildPart(Family const& family, Part const& part, BoardSnapshot const& board,
                 std::array<std::vector<std::string>, kTables> const& own,
                 std::array<std::vector<std::string>, kTables> const& group);
};

namespace {

// The labels of every element of one table: the board's, then its own
// (rows), joined.
template <Table T>
std::vector<std::string> elementLabels(std::string_view board, BoardSnapshot const& b,
                                       std::vector<std::size_t> const& rows) {
  auto const fields = Kind<T>::fields;
  std::vector<std::string> out;
  for (auto const& record : Kind<T>::records(b)) {
    std::string labels(board);
    for (std::size_t r : rows) {
      if (!labels.empty()) labels += ',';
      appendLabel(labels, fields[r].metric.name, metricValue(fields[r], record));
    }
    out.push_back(std::move(labels));
  }
  return out;
}

}  // namespace

void MetricsRenderer::BoardText::build(BoardSnapshot const& board, Plan const& plan) {
  text.clear();
  ends.clear();
  firstSlot.clear();
  std::array<std::vector<std::string>, kTables> own;
  std::array<std::vector<std::string>, kTables> group;
  std::string const boardLabels =
      elementLabels<Table::board>("", board, plan.labels[static_cast<std::size_t>(Table::board)]).front();
  forEachTable([&](auto t) {
    constexpr auto T = static_cast<std::size_t>(decltype(t)::value);
    if (decltype(t)::value == Table::board) {
      own[T] = {boardLabels};
    } else {
      own[T] = elementLabels<decltype(t)::value>(boardLabels, board, plan.labels[T]);
    }
    group[T] = elementLabels<decltype(t)::value>(boardLabels, board, plan.groupLabels[T]);
    leads[T].assign(group[T].size(), false);
    for (auto it = group[T].begin(); it != group[T].end(); ++it)
      leads[T][static_cast<std::size_t>(it - group[T].begin())] = std::find(group[T].begin(), it, *it) == it;
  });
  for (Family const& family : plan.families) {
    firstSlot.push_back(static_cast<std::uint32_t>(ends.size()));
    for (Part const& part : family.parts)
      withTable(part.table, [&](auto t) { buildPart<decltype(t)::value>(family, part, board, own, group); });
  }
}

template <Table T>
void MetricsRenderer::BoardText::buildPart(Family const& family, Part const& part, BoardSnapshot const& board,
                                           std::array<std::vector<std::string>, kTables> const& own,
                                           std::array<std::vector<std::string>, kTables> const& group) {
  auto const fields = Kind<T>::fields;
  auto const records = Kind<T>::records(board);
  constexpr auto t = static_cast<std::size_t>(T);
  std::string extra;
  for (std::size_t k = 0; k < records.size(); ++k) {
    if (family.perGroup && !leads[t][k]) continue;
    std::string_view const labels = family.perGroup ? group[t][k] : own[t][k];
    switch (family.kind) {
      case MetricKind::info:
        extra.clear();
        for (std::size_t r : part.rows) {
          if (!extra.empty()) extra += ',';
          appendLabel(extra, fields[r].metric.label.name, metricValue(fields[r], records[k]));
        }
        openSample(text, family.name, labels, extra);
        text += "} 1\n";
        endSlot();
        break;
      case MetricKind::stateSet:
        for (std::size_t r : part.rows) {
          auto const& field = fields[r];
          for (auto const& state : field.states) {
            extra.clear();
            appendLabel(extra, field.metric.label.name, Value::text(state.name));
            openSample(text, family.name, labels, extra);
            text += "} ";
            endSlot();
          }
          // A code with no name: the label's value is written after this.
          openSample(text, family.name, labels, field.metric.label.name);
          text += "=\"";
          endSlot();
        }
        break;
      default:
        for (std::size_t r : part.rows) {
          auto const& label = fields[r].metric.label;
          extra.clear();
          if (!label.name.empty()) appendLabel(extra, label.name, Value::text(label.value));
          openSample(text, family.name, labels, extra);
          text += "} ";
          endSlot();
        }
    }
  }
}

namespace {

// One board's samples of one family part, from its kept text.
template <Table T>
void renderPart(std::string& out, Family const& family, Part const& part, BoardSnapshot const& board,
                auto const& kept, std::size_t& slot) {
  auto const fields = Kind<T>::fields;
  auto const records = Kind<T>::records(board);
  auto const& leads = kept.leads[static_cast<std::size_t>(T)];
  for (std::size_t k = 0; k < records.size(); ++k) {
    if (family.perGroup && !leads[k]) continue;
    switch (family.kind) {
      case MetricKind::info: out += kept.slot(slot++); break;
      case MetricKind::stateSet:
        for (std::size_t r : part.rows) {
          auto const& field = fields[r];
          Value const value = metricValue(field, records[k]);
          std::size_t const first = slot;
          std::size_t const states = field.states.size();
          slot += states + 1;
          bool const coded = value.kind() == Value::Kind::whole || value.kind() == Value::Kind::state;
          if (!coded || value.unknownState()) continue;
          // A state's code 0 is no verdict, never a state of the set.
          for (std::size_t s = value.kind() == Value::Kind::state ? 1 : 0; s < states; ++s) {
            out += kept.slot(first + s);
            out += value.whole() == s ? "1\n" : "0\n";
          }
          if (value.whole() >= states) {
            out += kept.slot(first + states);
            appendEscaped(out, field.name);
            out += ' ';
            appendWhole(out, value.whole());
            out += "\"} 1\n";
          }
        }
        break;
      default:
        for (std::size_t r : part.rows) {
          std::size_t const mark = out.size();
          out += kept.slot(slot++);
          if (appendSample(out, metricValue(fields[r], records[k]))) {
            out += '\n';
          } else {
            out.resize(mark);
          }
        }
    }
  }
}

// The process's families (no cell): its version, the HTTP server, the
// state database's links and the activity loop, each with its HELP and
// TYPE lines made once.
enum class Process : std::uint8_t {
  buildInfo,
  httpConnections,
  httpStreams,
  httpRefused,
  redisConnected,
  redisReconnects,
  redisQueued,
  redisRefused,
  loopPasses,
  loopLate,
  loopLastPass,
};
struct ProcessFamily {
  std::string_view name;
  std::string_view type;
  std::string_view help;
};
constexpr ProcessFamily kProcessFamilies[] = {
    {"sb820_build_info", "gauge", "The program's version, as a label; always 1."},
    {"sb820_http_connections_open", "gauge", "HTTP connections open now."},
    {"sb820_http_streams_open", "gauge", "Stream clients (/api/stream) connected now."},
    {"sb820_http_refused_total", "counter", "HTTP connections and requests refused, by reason."},
    {"sb820_redis_connected", "gauge", "1 while the link to the state database stands."},
    {"sb820_redis_reconnects_total", "counter",
     "Attempts to connect to the state database again after the link was lost."},
    {"sb820_redis_queued_bytes", "gauge", "Bytes of commands not yet written to the state database."},
    {"sb820_redis_refused_writes_total", "counter",
     "Writes the state database refused, by the refusal's kind (a kind appears with its first refusal)."},
    {"sb820_loop_pass_duration_seconds", "histogram",
     "Wall time of the activity loop's passes, from its waking to the pass's end."},
    {"sb820_loop_late_timers_total", "counter",
     "Clock expiries the loop fired more than 0.1 s after their time."},
    {"sb820_loop_last_pass_timestamp_seconds", "gauge",
     "When the activity loop's last pass ended, in seconds since the Unix epoch."},
};

std::string_view nameOf(Process f) { return kProcessFamilies[static_cast<std::size_t>(f)].name; }

// The family's HELP and TYPE lines.
std::string const& header(Process f) {
  static auto const made = [] {
    std::array<std::string, std::size(kProcessFamilies)> headers;
    for (std::size_t i = 0; i < headers.size(); ++i)
      family(headers[i], kProcessFamilies[i].name, kProcessFamilies[i].type, kProcessFamilies[i].help);
    return headers;
  }();
  return made[static_cast<std::size_t>(f)];
}

// A family of one sample with no label.
void single(std::string& out, Process f, std::uint64_t value) {
  out.append(header(f)).append(nameOf(f)).append(" ");
  appendWhole(out, value);
  out += '\n';
}

// The program's version first, the HTTP server's figures after the boards'.
void buildInfo(std::string& out, ServerFigures const& server) {
  out.append(header(Process::buildInfo)).append(nameOf(Process::buildInfo)).append("{");
  appendLabel(out, "version", Value::text(server.version));
  out += "} 1\n";
}

void serverFamilies(std::string& out, ServerFigures const& server) {
  single(out, Process::httpConnections, server.connectionsOpen);
  single(out, Process::httpStreams, server.streamsOpen);
  out += header(Process::httpRefused);
  for (std::size_t i = 0; i < kRefusalNames.size(); ++i) {
    out.append(nameOf(Process::httpRefused)).append("{reason=\"").append(kRefusalNames[i]).append("\"} ");
    appendWhole(out, server.counters ? server.counters->refusals(static_cast<Refusal>(i)) : 0);
    out += '\n';
  }
}

void linkSample(std::string& out, Process f, LinkFigures const& link, bool named, std::string_view label = {},
                std::string_view value = {}) {
  out.append(nameOf(f));
  if (named || !label.empty()) {
    out += '{';
    if (named) appendLabel(out, "link", Value::text(link.name));
    if (named && !label.empty()) out += ',';
    if (!label.empty()) appendLabel(out, label, Value::text(value));
    out += '}';
  }
  out += ' ';
}

// The link's families of one sample per link.
struct LinkFamily {
  Process family;
  std::uint64_t (*value)(LinkFigures const&);
};
constexpr LinkFamily kLinkFamilies[] = {
    {Process::redisConnected, [](LinkFigures const& l) -> std::uint64_t { return l.connected ? 1 : 0; }},
    {Process::redisReconnects, [](LinkFigures const& l) { return l.reconnects; }},
    {Process::redisQueued, [](LinkFigures const& l) { return l.queuedBytes; }},
};

void linkFamilies(std::string& out, std::vector<LinkFigures> const& links) {
  if (links.empty()) return;
  bool const named = links.size() > 1;
  for (LinkFamily const& f : kLinkFamilies) {
    out += header(f.family);
    for (auto const& link : links) {
      linkSample(out, f.family, link, named);
      appendWhole(out, f.value(link));
      out += '\n';
    }
  }
  out += header(Process::redisRefused);
  for (auto const& link : links) {
    for (auto const& [kind, count] : link.refusedWrites) {
      linkSample(out, Process::redisRefused, link, named, "kind", kind);
      appendWhole(out, count);
      out += '\n';
    }
  }
}

void loopFamilies(std::string& out, Kiv::LoopFigures const& loop) {
  std::string_view const passes = nameOf(Process::loopPasses);
  // Each bucket's text up to its count, made once: a bound as decimals ("0.0001", not "1e-04").
  using Buckets = std::array<std::string, Kiv::LoopFigures::kPassBounds.size() + 1>;
  static Buckets const buckets = [passes] {
    Buckets made;
    for (std::size_t b = 0; b < made.size(); ++b) {
      made[b].append(passes).append("_bucket{le=\"");
      if (b < Kiv::LoopFigures::kPassBounds.size()) {
        char text[32];
        double const bound = Kiv::LoopFigures::kPassBounds[b];
        made[b].append(text, std::to_chars(text, text + sizeof text, bound, std::chars_format::fixed).ptr);
      } else {
        made[b] += "+Inf";
      }
      made[b] += "\"} ";
    }
    return made;
  }();
  out += header(Process::loopPasses);
  std::uint64_t count = 0;
  for (std::size_t b = 0; b < loop.passesWithin.size(); ++b) {
    count += loop.passesWithin[b];
    out += buckets[b];
    appendWhole(out, count);
    out += '\n';
  }
  out.append(passes).append("_sum ");
  appendDouble(out, loop.passSeconds);
  out.append("\n").append(passes).append("_count ");
  appendWhole(out, count);
  out += '\n';
  single(out, Process::loopLate, loop.lateExpiries);
  if (loop.lastPassEnd == Kiv::LoopFigures::WallClock::time_point{}) return;
  // The loop keeps the monotonic clock's time, which no clock step moves;
  // the calendar's is taken now.
  auto const ago = Kiv::LoopFigures::WallClock::now() - loop.lastPassEnd;
  out.append(header(Process::loopLastPass)).append(nameOf(Process::loopLastPass)).append(" ");
  appendDouble(
      out, std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch() - ago).count());
  out += '\n';
}

}  // namespace

MetricsRenderer::MetricsRenderer() = default;
MetricsRenderer::~MetricsRenderer() = default;

std::string_view MetricsRenderer::render(std::span<BoardSnapshot const* const> boards,
                                         ProcessFigures const& process, ServerFigures const* server) {
  Plan const& p = plan();
  boards_.resize(boards.size());
  for (std::size_t i = 0; i < boards.size(); ++i) {
    shape_.clear();
    shapeOf(shape_, *boards[i], p);
    if (shape_ != boards_[i].shape) {
      boards_[i].build(*boards[i], p);
      boards_[i].shape = shape_;
    }
  }
  out_.clear();
  if (server) buildInfo(out_, *server);
  for (std::size_t f = 0; f < p.families.size(); ++f) {
    Family const& family = p.families[f];
    out_ += family.header;
    for (std::size_t i = 0; i < boards.size(); ++i) {
      std::size_t slot = boards_[i].firstSlot[f];
      for (Part const& part : family.parts) {
        withTable(part.table, [&](auto t) {
          renderPart<decltype(t)::value>(out_, family, part, *boards[i], boards_[i], slot);
        });
      }
    }
  }
  // The process's own families.
  if (server) serverFamilies(out_, *server);
  linkFamilies(out_, process.links);
  if (process.loop) loopFamilies(out_, *process.loop);
  return out_;
}

std::string metricsText(std::vector<BoardSnapshot> const& boards, ProcessFigures const& process,
                        ServerFigures const* server) {
  std::vector<BoardSnapshot const*> pointers;
  pointers.reserve(boards.size());
  for (auto const& b : boards) pointers.push_back(&b);
  MetricsRenderer renderer;
  return std::string(renderer.render(pointers, process, server));
}

std::string escapeLabelValue(std::string const& value) {
  std::string out;
  out.reserve(value.size());
  appendEscaped(out, value);
  return out;
}

}  // namespace Http
