/*
 * Writes the run's CSV table, a heading once and then rows built from board snapshots. The
 * constructor fixes the fans, sensors and LEDs that get columns, and those lists stay unchanged
 * afterwards because the heading is already out. statusPublished() arms the sampler for the
 * current time, the clock then calls row(), and finish() writes a row still pending. The heading
 * and row() must go through board, fans, sensors and LEDs in the same order, or cells land under
 * the wrong names.
 */
#include "sim/PollTable.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "kiv/ActivityManager.h"
#include "published/BoardFields.h"
#include "published/NumberText.h"
#include "sim/Snapshot.h"

namespace Sim {

namespace {

using Published::Value;

// Six significant digits: more than the summary shows, and rows stay short.
// A NaN is no value to show.
void appendCell(std::string& out, Value const& v, int digits) {
  switch (v.kind()) {
    case Value::Kind::absent: return;
    case Value::Kind::number:
      if (!std::isnan(v.number())) Published::appendNumber(out, v.number(), digits);
      return;
    case Value::Kind::text: out += v.text(); return;
    default: out += std::to_string(v.whole());
  }
}

// A heading cell: quoted when the name would break the row apart.
std::string csvText(std::string const& s) {
  if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
  // Inner quotes are doubled: led.a"b comes out as "led.a""b".
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

template <class Record, std::size_t N>
void appendHeadings(std::string& out, Published::Field<Record> const (&fields)[N],
                    std::string const& prefix) {
  // Each heading brings its own leading comma, and the constructor cuts the first. appendCells
  // must skip the same unnamed fields to stay aligned.
  for (auto const& f : fields)
    if (f.csv.name) out.append(",").append(csvText(prefix + std::string(*f.csv.name)));
}

// The record's cells, or empty ones where the board does not have it (yet).
template <class Record, std::size_t N>
void appendCells(std::string& out, Published::Field<Record> const (&fields)[N], Record const* record) {
  for (auto const& f : fields) {
    if (!f.csv.name) continue;
    // The comma goes out before the record is checked, so a missing record still takes up its
    // columns.
    out += ',';
    if (record) appendCell(out, Published::valueFor(f, f.csv.read, *record), f.csv.digits);
  }
}

// The result points into records, so it is valid only while that vector lives; null means no
// record has the key.
template <class Record, class Key>
Record const* find(std::vector<Record> const& records, Key const& key, Key Record::*member) {
  auto const it =
      std::find_if(records.begin(), records.end(), [&](Record const& r) { return r.*member == key; });
  return it == records.end() ? nullptr : &*it;
}

template <class T>
void addOnce(std::vector<T>& all, T const& v) {
  if (std::find(all.begin(), all.end(), v) == all.end()) all.push_back(v);
}

}  // namespace

PollTable::PollTable(std::string const& path, Scenario const& scenario, Board const& board, Chip& chip,
                     StatusWatch const& watch)
    : path_(path), out_(path, std::ios::binary | std::ios::trunc), board_(board), chip_(chip), watch_(watch) {
  if (!out_) throw std::runtime_error("cannot write the table to " + path + ": " + std::strerror(errno));
  for (auto const& f : scenario.fans) addOnce(fans_, f.id);
  for (auto const& s : scenario.sensors) addOnce(sensors_, s.input);
  for (auto const& l : scenario.leds) addOnce(leds_, l.name);
  // Elements that an event brings in later need their columns from the start. get_if gives null
  // when the event carries another kind of argument.
  for (auto const& e : scenario.events) {
    if (auto const* f = std::get_if<FanEntry>(&e.arg)) addOnce(fans_, f->id);
    if (auto const* s = std::get_if<SensorEntry>(&e.arg)) addOnce(sensors_, s->input);
    if (auto const* l = std::get_if<LedEntry>(&e.arg)) addOnce(leds_, l->name);
  }
  std::sort(fans_.begin(), fans_.end());
  std::sort(sensors_.begin(), sensors_.end());

  std::string heading;
  appendHeadings(heading, Published::kBoardFields, "");
  for (unsigned id : fans_) appendHeadings(heading, Published::kFanFields, "fan" + std::to_string(id) + ".");
  for (unsigned input : sensors_) {
    appendHeadings(heading, Published::kSensorFields, "sensor" + std::to_string(input) + ".");
  }
  for (auto const& name : leds_) appendHeadings(heading, Published::kLedFields, "led." + name);
  // Drops the leading comma, which relies on at least one named column.
  out_ << heading.substr(1) << '\n';

  // The sampler is connected without a time here; statusPublished() supplies it.
  sampler_ = Kiv::make<Sampler>(*this);
  sampler_->notifierIs(Kiv::activityManager()->clock());
  sampler_->hasNotificationActiveIs(true);
}

PollTable::~PollTable() {
  // onTime() checks this pointer, so a late call does nothing instead of reaching a destroyed
  // table.
  sampler_->tableIs(nullptr);
  sampler_->timeMinIs(Kiv::Clock::kDisarmed);
  sampler_->notifierIs(nullptr);
}

void PollTable::statusPublished() {
  // Ten statuses published before the sampler fires arm it once and share one row.
  if (pending_) return;
  pending_ = true;
  sampler_->timeMinIs(Kiv::now());
}

void PollTable::row() {
  pending_ = false;
  Published::BoardSnapshot const s = snapshot(board_, chip_, watch_);
  line_.clear();
  appendCells(line_, Published::kBoardFields, &s);
  for (unsigned id : fans_)
    appendCells(line_, Published::kFanFields, find(s.fans, id, &Published::FanSnapshot::id));
  for (unsigned input : sensors_) {
    appendCells(line_, Published::kSensorFields, find(s.sensors, input, &Published::SensorSnapshot::input));
  }
  // A removed block's LED stays on the board, showing what its pins show.
  for (auto const& name : leds_) {
    // Pins are noted while the block is configured, so a replacement block's pins take over and a
    // removed block's last pins remain known.
    if (auto const block = board_.config()->ledBlock(Kiv::Name(name))) {
      pins_[name] = {block->redOffset(), block->greenOffset()};
    }
    Published::LedSnapshot const* led = find(s.leds, name, &Published::LedSnapshot::name);
    Published::LedSnapshot removed;
    // A name without a snapshot record but with known pins gets a record read from the chip. A
    // block not yet added has neither, so its cells stay empty.
    if (auto const pins = pins_.find(name); !led && pins != pins_.end()) {
      removed.redLit = chip_.lit(pins->second.first);
      removed.greenLit = chip_.lit(pins->second.second);
      led = &removed;
    }
    appendCells(line_, Published::kLedFields, led);
  }
  out_.write(line_.data() + 1, static_cast<std::streamsize>(line_.size() - 1));
  out_ << '\n';
}

bool PollTable::finish() {
  if (pending_) row();
  out_.flush();
  // Stream errors persist, so this one check also covers earlier rows.
  return static_cast<bool>(out_);
}

}  // namespace Sim
