/*
 * Writes a run as comma-separated rows of equal width. The constructor fixes the columns from the
 * scenario's starting entries and from those its events bring in later, then writes the heading
 * and hooks a sampler to the clock. From then on statusPublished() arms the sampler at the current
 * time, the sampler calls row(), and row() reads the board, the chip and the status watch. The
 * pending_ flag links these steps: set when a row is owed, cleared when it is written, and checked
 * once more by finish().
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

namespace Sim {

namespace {

// Six significant digits: more than the summary shows, and rows stay short.
// std::to_chars: a simulated day is some three million cells.
std::string cell(double v, int digits = 6) {
  if (std::isnan(v)) return "";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[32];
  // With 6 digits 1234567 becomes 1.23457e+06. The longest text, 12 digits with sign, point and
  // exponent, still fits the 32 bytes.
  auto const end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, digits).ptr;
  return {buf, end};
}

std::string cell(std::optional<double> v) { return v ? cell(*v) : ""; }

// A heading cell: quoted when the name would break the row apart.
std::string csvText(std::string const& s) {
  if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

template <class T>
void addOnce(std::vector<T>& all, T const& v) {
  // A linear search keeps the order of first appearance, which the LED columns rely on.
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
  for (auto const& e : scenario.events) {
    // get_if gives null for an event with another kind of argument. A replacement carries an id
    // that is listed already, so addOnce drops it.
    if (auto const* f = std::get_if<FanEntry>(&e.arg)) addOnce(fans_, f->id);
    if (auto const* s = std::get_if<SensorEntry>(&e.arg)) addOnce(sensors_, s->input);
    if (auto const* l = std::get_if<LedEntry>(&e.arg)) addOnce(leds_, l->name);
  }
  std::sort(fans_.begin(), fans_.end());
  std::sort(sensors_.begin(), sensors_.end());

  out_ << "t";
  for (unsigned id : fans_) {
    std::string const f = "fan" + std::to_string(id) + ".";
    for (char const* q : {"request", "target", "duty", "rpm", "speed", "health"}) out_ << ',' << f << q;
  }
  for (unsigned input : sensors_) {
    std::string const s = "sensor" + std::to_string(input) + ".";
    for (char const* q : {"board", "temperature", "health"}) out_ << ',' << s << q;
  }
  for (auto const& name : leds_) out_ << ',' << csvText("led." + name);
  out_ << '\n';

  sampler_ = Kiv::make<Sampler>(*this);
  sampler_->notifierIs(Kiv::activityManager()->clock());
  sampler_->hasNotificationActiveIs(true);
}

PollTable::~PollTable() {
  // Should the sampler outlive the table, a late onTime() finds null here and does nothing.
  sampler_->tableIs(nullptr);
  sampler_->timeMinIs(Kiv::Clock::kDisarmed);
  sampler_->notifierIs(nullptr);
}

void PollTable::statusPublished() {
  // Many statuses can be published at one time; the first arms the sampler and the rest share its
  // row.
  if (pending_) return;
  pending_ = true;
  sampler_->timeMinIs(Kiv::now());
}

void PollTable::row() {
  pending_ = false;
  // Time gets 12 digits, since 6 would shorten 86400.12 to 86400.1.
  out_ << cell(Kiv::now(), 12);
  for (unsigned id : fans_) {
    auto const it = board_.fans().find(id);
    if (it == board_.fans().end()) {
      // Six commas are six empty cells, one for each quantity in the heading; a new column must be
      // added here too.
      out_ << ",,,,,,";
      continue;
    }
    auto const& r = it->second;
    out_ << ',' << (r.envConfig ? cell(r.envConfig->speed()) : "") << ',' << cell(r.target) << ','
         << cell(chip_.dutyPercent(r.entry.group)) << ',' << cell(chip_.fanRpm(id)) << ','
         << (r.envStatus && watch_.fanSpeeds(id) ? cell(r.envStatus->speed().value()) : "") << ','
         << (r.envStatus ? std::to_string(r.envStatus->hwStatus()) : "");
  }
  for (unsigned input : sensors_) {
    auto const it = board_.sensors().find(input);
    if (it == board_.sensors().end()) {
      out_ << ",,,";
      continue;
    }
    auto const& r = it->second;
    out_ << ',' << cell(chip_.sensorTemperature(input)) << ','
         << (r.envStatus && watch_.sensorCounts(input).readings ? cell(r.envStatus->temperature().value())
                                                                : "")
         << ',' << (r.envStatus ? std::to_string(r.envStatus->hwStatus()) : "");
  }
  // A removed block's LED stays on the board, showing what its pins show.
  for (auto const& name : leds_) {
    if (auto const block = board_.config()->ledBlock(Kiv::Name(name))) {
      // Refreshed while the block is configured, so its last pins can still be looked up after
      // removal. A block not yet added has no entry and leaves its cell empty.
      pins_[name] = {block->redOffset(), block->greenOffset()};
    }
    auto const pins = pins_.find(name);
    out_ << ',' << (pins != pins_.end() ? chip_.ledState(pins->second.first, pins->second.second) : "");
  }
  out_ << '\n';
}

bool PollTable::finish() {
  if (pending_) row();
  // Buffered rows may fail only on their way to the file, so the flush comes before the stream is
  // tested.
  out_.flush();
  return static_cast<bool>(out_);
}

}  // namespace Sim
