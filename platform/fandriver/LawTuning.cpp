/*
 * Holds the fan law's active table of constants and converts such tables from and to text. The
 * group lists expand here into one array of entries, each with a name, a getter and a setter;
 * parsing and printing both go through it, so a constant added to a list needs no further code
 * here. The environment, a tuning file and single settings all pass through lawTuningFrom, which
 * has applyItem set each item on a copy and then checks the finished table. The first use builds
 * the active table; lawTuningIs later overwrites it in place.
 */
#include "fandriver/LawTuning.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "kiv/Exception.h"

namespace FanDriver {

#define FANDRIVER_TUNING_ENTRY(group, name, meaning)                                         \
  LawTuningEntry{#group "." #name, meaning, [](LawTuning const& t) { return t.group.name; }, \
                 [](LawTuning& t, double v) { t.group.name = v; }},
// A list passes on a constant's name, default and meaning but not its group, so the group is
// pasted into the name of the macro the list is given. A new group needs its own such macro below.
#define FANDRIVER_TUNING_GROUP_ENTRIES(Type, member, LIST) LIST(FANDRIVER_TUNING_##member##_ENTRY)
// One expansion per group, so that each member's entry knows its group.
#define FANDRIVER_TUNING_noise_ENTRY(name, value, meaning) FANDRIVER_TUNING_ENTRY(noise, name, meaning)
#define FANDRIVER_TUNING_curve_ENTRY(name, value, meaning) FANDRIVER_TUNING_ENTRY(curve, name, meaning)
#define FANDRIVER_TUNING_lag_ENTRY(name, value, meaning) FANDRIVER_TUNING_ENTRY(lag, name, meaning)
#define FANDRIVER_TUNING_move_ENTRY(name, value, meaning) FANDRIVER_TUNING_ENTRY(move, name, meaning)
#define FANDRIVER_TUNING_hold_ENTRY(name, value, meaning) FANDRIVER_TUNING_ENTRY(hold, name, meaning)
#define FANDRIVER_TUNING_change_ENTRY(name, value, meaning) FANDRIVER_TUNING_ENTRY(change, name, meaning)
#define FANDRIVER_TUNING_stop_ENTRY(name, value, meaning) FANDRIVER_TUNING_ENTRY(stop, name, meaning)

LawTuningEntry const kLawTuningEntries[] = {FANDRIVER_TUNING_GROUPS(FANDRIVER_TUNING_GROUP_ENTRIES)};
unsigned const kLawTuningEntryCount = sizeof kLawTuningEntries / sizeof kLawTuningEntries[0];

namespace {

struct Active {
  LawTuning table;
  Active() {
    // Read once, like the trace levels: a bad setting is said on standard
    // error and the defaults rule, so that a typo cannot leave fans without
    // a law.
    if (char const* env = std::getenv("KIVFANTUNING")) {
      try {
        // The assignment happens only once the whole text has parsed and passed the check, so one
        // bad item discards the other settings too.
        table = lawTuningFrom(env);
      } catch (Kiv::RangeException const& e) {
        std::fprintf(stderr, "KIVFANTUNING: %s; the fan law's defaults are used\n", e.what());
      }
    }
  }
};

Active& active() {
  static Active instance;
  // Published only after the static is built; from then on lawTuning() loads this pointer and
  // skips the call. The address stays the same for the life of the process.
  LawTuningDetail::active.store(&instance.table, std::memory_order_release);
  return instance;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

[[noreturn]] void refuse(unsigned line, std::size_t column, std::string const& what) {
  Kiv::throwRangeException("line " + std::to_string(line) + ", column " + std::to_string(column + 1) + ": " +
                           what);
}

// One "name = value" item of a line, from `begin`; positions are of the line.
void applyItem(LawTuning& t, std::string_view line, std::size_t begin, std::size_t end, unsigned number) {
  std::size_t at = begin;
  while (at < end && blank(line[at])) ++at;
  // Blank items pass, which allows empty lines, lines with only a comment and a trailing comma.
  if (at == end) return;
  std::size_t const equals = line.find('=', at);
  // The search runs to the end of the line, so it can find a later item's sign: in "a, b=1" the
  // first item ends at 1 but the sign is at 4, and "a" is refused.
  if (equals == std::string_view::npos || equals >= end) refuse(number, at, "expected name = value");
  std::size_t nameEnd = equals;
  while (nameEnd > at && blank(line[nameEnd - 1])) --nameEnd;
  std::string_view const name = line.substr(at, nameEnd - at);
  LawTuningEntry const* entry = nullptr;
  for (LawTuningEntry const& e : kLawTuningEntries)
    if (e.name == name) entry = &e;
  if (!entry) refuse(number, at, "no constant of the fan law is named '" + std::string(name) + "'");
  std::size_t value = equals + 1;
  while (value < end && blank(line[value])) ++value;
  std::size_t valueEnd = end;
  while (valueEnd > value && blank(line[valueEnd - 1])) --valueEnd;
  double v = 0.0;
  auto const [ptr, error] = std::from_chars(line.data() + value, line.data() + valueEnd, v);
  // The number must fill the item: "3x" stops short of the end and is refused.
  if (error != std::errc() || ptr != line.data() + valueEnd || value == valueEnd)
    refuse(number, value, std::string(name) + ": expected a number");
  entry->set(t, v);
}

}  // namespace

namespace LawTuningDetail {
std::atomic<LawTuning const*> active{nullptr};
// Qualified because plain "active" here names the atomic above.
LawTuning const& first() { return FanDriver::active().table; }
}  // namespace LawTuningDetail

void lawTuningIs(LawTuning const& tuning) {
  if (char const* fault = lawTuningFault(tuning))
    Kiv::throwRangeException(std::string("fan law tuning: ") + fault);
  // Calling active() first reads the environment if nothing has yet, so that reading cannot
  // replace this table later.
  active().table = tuning;
}

LawTuning lawTuningFrom(std::string const& text, LawTuning const& base) {
  LawTuning t = base;
  std::string_view const all(text);
  unsigned number = 0;
  for (std::size_t start = 0; start <= all.size();) {
    std::size_t lineEnd = all.find('\n', start);
    if (lineEnd == std::string_view::npos) lineEnd = all.size();
    std::string_view line = all.substr(start, lineEnd - start);
    ++number;
    // Cut before splitting at commas, since the meanings lawTuningText writes as comments contain
    // commas.
    line = line.substr(0, line.find('#'));
    for (std::size_t item = 0; item <= line.size();) {
      std::size_t comma = line.find(',', item);
      if (comma == std::string_view::npos) comma = line.size();
      applyItem(t, line, item, comma, number);
      item = comma + 1;
    }
    start = lineEnd + 1;
  }
  // Checked once after the last item, so settings that depend on each other may come in either
  // order within one text.
  if (char const* fault = lawTuningFault(t))
    Kiv::throwRangeException(std::string("fan law tuning: ") + fault);
  return t;
}

std::string lawTuningSettings(LawTuning const& tuning, LawTuning const& base) {
  std::string out;
  for (LawTuningEntry const& e : kLawTuningEntries) {
    if (e.get(tuning) == e.get(base)) continue;
    // The shortest form of a double takes at most 24 characters, so it fits.
    char value[32];
    // The shortest text that reads back as the same number.
    auto const end = std::to_chars(value, value + sizeof value, e.get(tuning)).ptr;
    if (!out.empty()) out += ',';
    out.append(e.name).append(1, '=').append(value, end);
  }
  return out;
}

LawTuning lawTuningFor(std::string const& file, std::vector<std::string> const& settings) {
  LawTuning t = kDefaultLawTuning;
  if (!file.empty()) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in && !in.eof()) Kiv::throwRangeException(file + ": cannot be read");
    try {
      t = lawTuningFrom(text.str());
    } catch (Kiv::RangeException const& e) {
      Kiv::throwRangeException(file + ": " + e.what());
    }
  }
  for (std::string const& setting : settings) {
    // One setting each: no comment, no list.
    if (setting.find_first_of(",#\n") != std::string::npos)
      Kiv::throwRangeException("--set " + setting + ": one name=value");
    try {
      // Each setting is checked by itself, so order matters: over the defaults, move.maxPushUp=5
      // is refused while move.maxPush is 4, but passes after move.maxPush=5.
      t = lawTuningFrom(setting, t);
    } catch (Kiv::RangeException const& e) {
      Kiv::throwRangeException("--set " + setting + ": " + e.what());
    }
  }
  return t;
}

std::string lawTuningText(LawTuning const& tuning) {
  std::ostringstream out;
  out.precision(12);
  for (LawTuningEntry const& e : kLawTuningEntries) {
    out << e.name << " = " << e.get(tuning) << "  # " << e.meaning << "\n";
  }
  return out.str();
}

}  // namespace FanDriver
