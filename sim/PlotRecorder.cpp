#include "sim/PlotRecorder.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "kiv/ScopeExit.h"

namespace Sim {

namespace {

// Fills the places of a column where nothing was measured; such a place is written as the word
// NaN.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One colour per fan or sensor, in order; readable on white and distinct in print.
char const* const kPalette[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd",
                                "#8c564b", "#e377c2", "#17becf", "#7f7f7f", "#bcbd22"};

// The key of a sensor's columns and strip (labels need not be unique).
std::string sensorKey(unsigned input) { return "input " + std::to_string(input); }

// Repeats after ten entries, so the eleventh fan shares the first one's colour.
char const* colour(std::size_t i) { return kPalette[i % (sizeof kPalette / sizeof *kPalette)]; }

// A text for a gnuplot string in double quotes.
std::string quoted(std::string const& s) {
  std::string out = "\"";
  for (char c : s) {
    // gnuplot interprets backslashes and ends the string at a double quote, so a label containing
    // either needs an extra backslash before it.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Ignores the case of s alone; the suffix must already be lower case to match.
bool endsWith(std::string const& s, std::string const& suffix) {
  if (s.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[s.size() - suffix.size() + i])) != suffix[i]) return false;
  }
  return true;
}

// Strip colours: what an LED shows, and health as the agent published it.
constexpr unsigned kLedGreen = 0x1A9641, kLedRed = 0xE31A1C, kLedBoth = 0xFF9F00, kDark = 0xD0D0D0;
// The numbers are 0xRRGGBB. They are used twice, as decimals in strips.dat and as "#RRGGBB" in the
// key, so a change here keeps the bars and the key in agreement.
constexpr unsigned kHealthy = 0xA6DBA0, kImplausible = 0xF6C26B, kFailed = 0x8E0152;

unsigned ledColour(bool red, bool green) {
  if (red && green) return kLedBoth;
  if (red) return kLedRed;
  if (green) return kLedGreen;
  return kDark;
}

// The key shows 1 as working and 2 as failed; any other number is drawn as unknown.
unsigned fanHealthColour(unsigned h) { return h == 1 ? kHealthy : h == 2 ? kFailed : kDark; }
// Numbered differently from the fans: 2 is implausible here and 3 is failed, so the two functions
// can't stand in for each other.
unsigned sensorHealthColour(unsigned h) {
  return h == 1 ? kHealthy : h == 2 ? kImplausible : h == 3 ? kFailed : kDark;
}

}  // namespace

bool PlotRecorder::supported(std::string const& path) {
  return endsWith(path, ".png") || endsWith(path, ".svg");
}

// Call it after the sample's time is in times_: the column is brought to the length of the earlier
// samples and v goes on top. A sensor that appears at the fourth sample starts with three NaN, and
// a column that missed some samples is filled up the same way.
void PlotRecorder::value(std::string const& column, double v) {
  auto& c = columns_[column];
  c.resize(times_.size() - 1, kNaN);
  c.push_back(v);
}

// The key identifies a series and the label is just its text. A changed label replaces the old one
// for the whole curve, while the position, and with it the colour, stays.
void PlotRecorder::seriesIs(std::vector<Series>& all, std::string const& key, std::string const& label) {
  auto it = std::find_if(all.begin(), all.end(), [&](Series const& s) { return s.key == key; });
  if (it == all.end()) {
    all.push_back({key, label});
  } else {
    it->label = label;
  }
}

void PlotRecorder::sample(double t, Board const& board, Chip& chip) {
  // Ignores a time that isn't later than the last one, so each row of the samples file has a time
  // of its own and the padding in value() stays right.
  if (!times_.empty() && t <= times_.back()) return;
  times_.push_back(t);
  for (auto const& [id, records] : board.fans()) {
    FanEntry const& entry = records.entry;
    std::string const name = "fan " + std::to_string(id);
    seriesIs(fans_, name, entry.label);
    value(name + " rpm", chip.fanRpm(id).value_or(kNaN));
    // What the agent aims at, not the bare request: below 30 % it runs the fan at full speed.
    value(name + " target", records.target * entry.maxRpm / 100.0);
    value(name + " duty", chip.dutyPercent(entry.group).value_or(kNaN));
    // The published speed is percent of maxRpm: 40 with a maxRpm of 9000 gives 3600 rpm. Without a
    // status object the curve has a gap.
    double const published =
        records.envStatus ? records.envStatus->speed().value() * entry.maxRpm / 100.0 : kNaN;
    value(name + " published", published);
    // The strip goes dark while there is no status object, which the key explains as unknown.
    stripIs(StripKind::fan, name, entry.label, t,
            records.envStatus ? fanHealthColour(records.envStatus->hwStatus()) : kDark);
  }
  for (auto const& [input, records] : board.sensors()) {
    std::string const name = sensorKey(input);
    std::string const& label = records.entry.label;
    seriesIs(sensors_, name, label);
    value(name + " board", chip.sensorTemperature(input).value_or(kNaN));
    double const published = records.envStatus ? records.envStatus->temperature().value() : kNaN;
    // An infinite temperature is stored as a gap as well; it has no place on the axis.
    value(name + " published", std::isfinite(published) ? published : kNaN);
    stripIs(StripKind::sensor, name, label, t,
            records.envStatus ? sensorHealthColour(records.envStatus->hwStatus()) : kDark);
  }
  for (auto const& [name, block] : board.config()->ledBlock()) {
    ledIs(t, name.string(), chip.lit(block->redOffset()), chip.lit(block->greenOffset()));
  }
}

void PlotRecorder::ledIs(double t, std::string const& name, bool red, bool green) {
  stripIs(StripKind::led, name, "LED " + name, t, ledColour(red, green));
}

// Stores the sensor's key, not a row: rows are known only when writeStrips() has sorted all
// strips.
void PlotRecorder::rejectionIs(double t, unsigned input) { ticks_.emplace_back(t, sensorKey(input)); }

void PlotRecorder::stripIs(StripKind kind, std::string const& key, std::string const& label, double t,
                           unsigned colour) {
  // Kind and key together identify a strip, so an LED block that happens to be named "fan 1"
  // doesn't run into the fan with that key.
  auto it = std::find_if(strips_.begin(), strips_.end(),
                         [&](Strip const& s) { return s.kind == kind && s.key == key; });
  // insert may move the vector's elements, so the iterator it returns is the one to go on with.
  if (it == strips_.end()) it = strips_.insert(strips_.end(), {kind, key, label, {}});
  it->label = label;
  auto& changes = it->changes;
  // An unchanged colour adds nothing: ten samples of a healthy fan leave one entry, whose bar runs
  // on to the next change.
  if (!changes.empty() && changes.back().colour == colour) return;
  // Two colours at the same time would give a bar of no length, so the later one wins.
  if (!changes.empty() && changes.back().t == t) {
    changes.back().colour = colour;
  } else {
    changes.push_back({t, colour});
  }
}

// An empty subject is allowed; the label then shows the text alone.
void PlotRecorder::eventIs(double t, std::string const& subject, std::string const& what) {
  marks_.push_back({t, subject, what});
}

void PlotRecorder::modeIs(double t, unsigned mode) { modes_.emplace_back(t, mode); }

namespace {

// "fan 1" and "fan 2" with the same text become "fans 1, 2"; other labels
// are only listed ("CPU, PSU").
std::string subjects(std::vector<std::string> const& names) {
  // The list must not be empty, as the first name is read at once; marksScript() calls this only
  // with at least one name.
  if (names.size() == 1) return names[0];
  auto const space = names[0].find(' ');
  // The kind keeps its trailing space: "fan 1" gives "fan ". A name without a space gives an empty
  // kind, which turns the joining off.
  std::string const kind = space == std::string::npos ? "" : names[0].substr(0, space + 1);
  // True for the kind followed by digits and nothing else. With the kind "fan ", "fan 12" passes;
  // "fan A" and "fan " don't.
  auto const numbered = [&](std::string const& n) {
    return n.size() > kind.size() && n.rfind(kind, 0) == 0 &&
           std::all_of(n.begin() + static_cast<std::ptrdiff_t>(kind.size()), n.end(),
                       [](unsigned char c) { return std::isdigit(c) != 0; });
  };
  bool same = !kind.empty();
  // One name that doesn't fit makes the whole list fall back to full names: "fan 1" and "CPU"
  // become "fan 1, CPU".
  for (auto const& n : names) same = same && numbered(n);
  std::string out;
  for (auto const& n : names) out += (out.empty() ? "" : ", ") + (same ? n.substr(kind.size()) : n);
  // Drops the kind's space and adds the plural: "fan " with "1, 2" becomes "fans 1, 2".
  return same ? kind.substr(0, kind.size() - 1) + "s " + out : out;
}

}  // namespace

std::string PlotRecorder::writeSamples(std::filesystem::path const& file, double unit,
                                       Columns* columns) const {
  std::ofstream data(file);
  data << "# t";
  int index = 2;
  for (auto const& [name, c] : columns_) {
    data << " | " << name;
    // A series without a single value gets no column: nothing to draw, nothing in the legend.
    if (std::any_of(c.begin(), c.end(), [](double v) { return std::isfinite(v); })) (*columns)[name] = index;
    // Counts the series without values too, because their NaN entries still take a place in each
    // row. With three series of which the second is empty, the first is column 2 and the third
    // column 4.
    ++index;
  }
  data << '\n';
  char buf[32];
  for (std::size_t i = 0; i < times_.size(); ++i) {
    // The time is written in the axis unit: 5400 s with a unit of 60 becomes 90.
    std::snprintf(buf, sizeof buf, "%.6g", times_[i] / unit);
    data << buf;
    for (auto const& [name, c] : columns_) {
      // A column may end before times_ does, when its fan or sensor was missing from the latest
      // samples.
      double const v = i < c.size() ? c[i] : kNaN;
      // The " NaN" format has no conversion in it; the extra argument v is then ignored.
      std::snprintf(buf, sizeof buf, std::isfinite(v) ? " %.3f" : " NaN", v);
      data << buf;
    }
    data << '\n';
  }
  // Returns the bare file name, since gnuplot is started inside the folder.
  return file.filename().string();
}

std::vector<std::string> PlotRecorder::writeStrips(std::filesystem::path const& dir, double until,
                                                   double unit) const {
  // Top to bottom: fans, sensors, LEDs; row 0 is drawn lowest.
  std::vector<std::size_t> order;
  // One pass per kind groups the strips and keeps the order of first appearance within a group.
  for (StripKind kind : {StripKind::fan, StripKind::sensor, StripKind::led}) {
    for (std::size_t i = 0; i < strips_.size(); ++i) {
      if (strips_[i].kind == kind) order.push_back(i);
    }
  }
  std::vector<std::string> names;
  std::vector<std::string> sensorKeys;  // the ticks' rows, by the key of a sensor's strip
  std::ofstream data(dir / "strips.dat");
  // Rows are numbered downwards so that the first strip is on top: five strips get rows 4, 3, 2, 1
  // and 0.
  int row = static_cast<int>(order.size()) - 1;
  for (std::size_t i : order) {
    auto const& changes = strips_[i].changes;
    names.push_back(strips_[i].label);
    // Stays parallel to names, so an index found here gives the row too. Fans and LEDs get an
    // empty key, which no rejected reading carries.
    sensorKeys.push_back(strips_[i].kind == StripKind::sensor ? strips_[i].key : "");
    for (std::size_t k = 0; k < changes.size(); ++k) {
      // Each colour lasts to the next change and the last one to until; a span of no length is
      // left out.
      double const end = k + 1 < changes.size() ? changes[k + 1].t : until;
      if (end > changes[k].t)
        data << changes[k].t / unit << ' ' << end / unit << ' ' << row << ' ' << changes[k].colour << '\n';
    }
    --row;
  }
  // Gives gnuplot one bar of zero length to read when there are no strips at all.
  if (order.empty()) data << "0 0 0 0\n";
  std::ofstream ticks(dir / "ticks.dat");
  for (auto const& [t, key] : ticks_) {
    auto it = std::find(sensorKeys.begin(), sensorKeys.end(), key);
    // A rejected reading of a sensor that was never sampled has no row to stand in.
    if (it == sensorKeys.end()) continue;
    // Turns the index into the same row as the countdown above: with five strips, index 1 is row
    // 3.
    ticks << t / unit << ' ' << names.size() - 1 - (it - sensorKeys.begin()) << '\n';
  }
  // Without rejected readings, one undefined point keeps the file from being empty and draws
  // nothing.
  if (ticks_.empty()) ticks << "NaN NaN\n";
  return names;
}

std::string PlotRecorder::marksScript(double until, double unit) const {
  std::ostringstream out;
  // Far below any real time, so the first label is always far enough from it.
  double lastLabel = -1e300;
  // The inner loop advances i past all marks of one time, so there is no step here. Marks are
  // grouped only when they are neighbours in the list, which relies on their being recorded in
  // time order.
  for (std::size_t i = 0; i < marks_.size();) {
    double const t = marks_[i].t;
    std::vector<std::pair<std::string, std::vector<std::string>>> texts;  // what -> subjects, in order
    for (; i < marks_.size() && marks_[i].t == t; ++i) {
      auto it =
          std::find_if(texts.begin(), texts.end(), [&](auto const& x) { return x.first == marks_[i].what; });
      if (it == texts.end()) it = texts.insert(texts.end(), {marks_[i].what, {}});
      // A mark without a subject still has its entry in texts, with an empty list that marks it as
      // standing alone.
      if (!marks_[i].subject.empty()) it->second.push_back(marks_[i].subject);
    }
    // Written before the distance check below, so a time whose label is left out still gets its
    // line.
    out << "set arrow from " << t / unit << ", graph 0 to " << t / unit
        << ", graph 1 nohead dt 3 lc rgb '#909090' back\n";
    // Labels closer than a label's width would print over each other: the first one stands.
    if (t - lastLabel < 0.015 * until) continue;
    // The distance counts from the last label drawn, not from the last mark. With until 1000 the
    // minimum is 15: of marks at 100, 110 and 120, the first and third are labelled.
    lastLabel = t;
    std::string label;
    // Different texts at one time are joined by semicolons, each after its own subjects, as in
    // "fans 1, 2 stall; CPU open".
    for (auto const& [what, who] : texts) {
      label += (label.empty() ? "" : "; ") + (who.empty() ? what : subjects(who) + " " + what);
    }
    out << "set label " << quoted(label) << " at " << t / unit
        << ", graph 0.98 rotate by 90 right offset -0.6,0 font ',9' tc rgb '#505050' boxed front\n";
  }
  for (std::size_t i = 0; i < modes_.size(); ++i) {
    // Only mode 1 is shaded, from its start to the next mode entry, or to the end of the run if it
    // was the last.
    if (modes_[i].second != 1) continue;
    double const end = i + 1 < modes_.size() ? modes_[i + 1].first : until;
    out << "set object rect from " << modes_[i].first / unit << ", graph 0 to " << end / unit
        << ", graph 1 behind fc rgb '#efe6f7' fs solid 1.0 noborder\n";
  }
  return out.str();
}

namespace {

// A plot command of one series of the samples file, or "" without a column.
std::string series(std::string const& file, int column, std::string const& style, std::string const& title) {
  // Column 0 means the series has no values; plotCommand() skips the empty text, so callers
  // needn't check.
  if (!column) return "";
  return "'" + file + "' using 1:" + std::to_string(column) + " " + style + " title " + quoted(title);
}

std::string plotCommand(std::vector<std::string> const& series) {
  std::string out;
  // The first series that isn't empty opens the command, whichever place it has in the list; the
  // others continue it across lines with a backslash.
  for (auto const& s : series) {
    if (!s.empty()) out += (out.empty() ? "plot " : ", \\\n     ") + s;
  }
  // An empty panel (a board without sensors) still gets its frame: gnuplot
  // refuses to autoscale an axis that has no point at all.
  return (out.empty() ? "set yrange [0:1]\nplot NaN notitle" : out) + "\n";
}

// Plotting NaN draws no box but still makes a line in the key. The title is put between single
// quotes as it is, so it must not contain one.
std::string keyEntry(unsigned colour, char const* title) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%06X", colour);
  return std::string("NaN with boxes lc rgb '") + buf + "' title '" + title + "'";
}

// Runs gnuplot on the script in dir; throws with what it said when it fails.
void runGnuplot(std::filesystem::path const& dir, std::string const& path) {
  std::string const command = "cd '" + dir.string() + "' && gnuplot plot.gp > gnuplot.log 2>&1";
  // In a process group of its own: a stop signal sent to the simulator's
  // group (a terminal's Ctrl-C, `timeout`) while the run ends in order must
  // not kill the plot the orderly end is drawing.
  // And with SIGPIPE as a program expects it: the simulator ignores it (a
  // failed write of its own is reported, not fatal), which a child inherits.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t byDefault;
  sigemptyset(&byDefault);
  sigaddset(&byDefault, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &byDefault);
  char shell[] = "/bin/sh", dashC[] = "-c";
  std::string commandText = command;
  char* const argv[] = {shell, dashC, commandText.data(), nullptr};
  pid_t child = 0;
  int const spawned = posix_spawn(&child, shell, nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0)
    throw std::runtime_error("cannot plot to " + path + ": cannot start a shell: " + std::strerror(spawned));
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (status == 0) return;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
    throw std::runtime_error("cannot plot to " + path +
                             ": gnuplot is not installed (Debian package gnuplot-nox)");
  }
  std::ifstream log(dir / "gnuplot.log");
  std::ostringstream why;
  why << log.rdbuf();
  std::string text = why.str();
  if (text.size() > 600) text = text.substr(0, 600) + "...";
  throw std::runtime_error("cannot plot to " + path + ": gnuplot failed" +
                           (text.empty() ? "" : ":\n" + text));
}

}  // namespace

void PlotRecorder::write(std::string const& path, std::string const& title, double until) const {
  if (!supported(path))
    throw std::runtime_error("cannot plot to " + path + ": the file name must end in .png or .svg");
  // mkdtemp overwrites the X characters in place, so the string can't be const, and dir must be
  // made from it afterwards.
  std::string dirTemplate = (std::filesystem::temp_directory_path() / "sb820-plot-XXXXXX").string();
  if (!mkdtemp(dirTemplate.data())) throw std::runtime_error("cannot make a temporary folder for the plot");
  std::filesystem::path const dir(dirTemplate);
  // Runs on return and on every throw below. The error_code overload keeps a failed removal from
  // throwing while another exception is on its way.
  Kiv::ScopeExit const cleanup([&dir] {
    std::error_code e;
    std::filesystem::remove_all(dir, e);
  });

  // Time in seconds, minutes or hours, whichever keeps the axis readable.
  double const unit = until > 2 * 3600.0 ? 3600.0 : until > 20 * 60.0 ? 60.0 : 1.0;
  // Up to 20 minutes the axis stays in seconds, up to 2 hours in minutes: a run of 5400 s ends at
  // 90 min. Every time in the data files and the script must be divided by this same unit, or the
  // panels stop lining up.
  char const* const unitName = unit == 3600.0 ? "h" : unit == 60.0 ? "min" : "s";
  Columns columns;
  // Fills columns, so it has to run before the lambda below is used.
  std::string const samples = writeSamples(dir / "samples.dat", unit, &columns);
  auto column = [&](std::string const& name) {
    auto it = columns.find(name);
    return it == columns.end() ? 0 : it->second;
  };
  // The names come back from top to bottom, the first belonging to the highest row.
  std::vector<std::string> const strips = writeStrips(dir, until, unit);

  std::ostringstream gp;
  // The output path is made absolute because gnuplot works in the temporary folder. The lower
  // limit on until keeps the time axis from having zero width in a run that ended at 0.
  gp << (endsWith(path, ".svg") ? "set terminal svg size 1400,1000 dynamic font 'sans,11' noenhanced\n"
                                : "set terminal pngcairo size 1400,1000 font 'sans,11' noenhanced\n")
     << "set output " << quoted(std::filesystem::absolute(path).string()) << "\n"
     << "set xrange [0:" << std::max(until, 1e-3) / unit << "]\n"
     << "set lmargin at screen 0.08\nset rmargin at screen 0.80\n"
     << "set grid lc rgb '#e0e0e0'\nset border lc rgb '#404040'\n"
     << "set key outside right top Left reverse samplen 3 spacing 1.1\n"
     << "set style textbox opaque noborder margins 1,1\n"
     << "set multiplot title " << quoted(title) << " font ',14'\n";

  // Fans: rpm solid, the agent's target dashed (left axis), duty dotted (right axis);
  // the events marked and labelled, diagnostics mode shaded.
  gp << "set tmargin at screen 0.93\nset bmargin at screen 0.57\n"
     << "set format x ''\nset ylabel 'rotor speed (rpm)'\nset yrange [0:*]\nset ytics nomirror\n"
     << "set autoscale yfixmax\nset offsets 0, 0, graph 0.05, 0\n"
     << "set y2label 'PWM duty (%)'\nset y2range [0:105]\nset y2tics 0,20,100\n"
     << marksScript(until, unit);
  std::vector<std::string> plots;
  for (std::size_t i = 0; i < fans_.size(); ++i) {
    std::string const& f = fans_[i].key;
    std::string const& name = fans_[i].label;
    std::string const lc = std::string(" lc rgb '") + colour(i) + "'";
    // Without a rotor to show (the register chip), what the agent measured stands in.
    plots.push_back(
        column(f + " rpm")
            ? series(samples, column(f + " rpm"), "with lines lw 2" + lc, name + " rpm")
            : series(samples, column(f + " published"), "with steps lw 2" + lc, name + " published"));
    // Steps hold a value until the next sample, since a target changes at once rather than sliding
    // over.
    plots.push_back(series(samples, column(f + " target"), "with steps dt 2 lw 1.5" + lc, name + " target"));
    plots.push_back(
        series(samples, column(f + " duty"), "axes x1y2 with steps dt 3 lw 1.5" + lc, name + " duty"));
  }
  gp << plotCommand(plots);

  // Temperatures: the board's (thin, dashed) and what the agent published
  // (thick); the event marks stay, their labels go.
  gp << "unset label\nset tmargin at screen 0.55\nset bmargin at screen 0.33\n"
     << "set ylabel 'temperature (°C)'\nset yrange [*:*]\nset autoscale yfix\nset offsets 0, 0, graph 0.05, "
        "graph 0.05\n"
     << "unset y2tics\nunset y2label\nset ytics mirror\n";
  plots.clear();
  for (std::size_t i = 0; i < sensors_.size(); ++i) {
    std::string const& s = sensors_[i].key;
    std::string const& name = sensors_[i].label;
    // Starting at the fifth colour keeps the first six sensors apart from the first four fans.
    std::string const lc = std::string(" lc rgb '") + colour(i + 4) + "'";
    plots.push_back(series(samples, column(s + " board"), "with lines lw 1 dt 2" + lc, name + " board"));
    plots.push_back(series(samples, column(s + " published"), "with steps lw 2.5" + lc, name + " published"));
  }
  gp << plotCommand(plots);

  // Health and LEDs: one strip per fan, sensor and LED block; a dot per rejected reading.
  constexpr char const* kStripsPlot =
      "'strips.dat' using (($1+$2)/2):3:1:2:($3-0.38):($3+0.38):4 with boxxyerror lc rgb variable notitle";
  // gnuplot keeps arrows, rectangles and offsets from panel to panel, so the event lines and the
  // mode shading are removed here. In the plot text above, a bar from 2 to 6 in row 1 has its
  // centre at 4 and reaches from 0.62 to 1.38, which leaves a gap between rows.
  gp << "unset arrow\nunset object\nset offsets 0, 0, 0, 0\nset tmargin at screen 0.31\nset bmargin at "
        "screen 0.06\n"
     << "set format x '%g'\nset xlabel 'time (" << unitName
     << ")'\nset ylabel 'health and LEDs'\nunset grid\n"
     << "set grid xtics lc rgb '#e0e0e0'\nset yrange [-0.6:"
     << std::max(0.6, static_cast<double>(strips.size()) - 0.4) << "]\nset ytics (";
  // Counts the rows down as writeStrips() does, so each name stands beside its own bars: three
  // strips get 2, 1 and 0.
  for (std::size_t i = 0; i < strips.size(); ++i)
    gp << (i ? ", " : "") << quoted(strips[i]) << " " << strips.size() - 1 - i;
  // Later items are drawn over earlier ones: first the bars, then a white dot and its black ring,
  // so that a rejected reading shows on any colour.
  gp << ") scale 0\nset style fill solid 1.0 noborder\n"
     << plotCommand(
            {kStripsPlot, "'ticks.dat' using 1:2 with points pt 7 ps 1.1 lc rgb 'white' notitle",
             "'ticks.dat' using 1:2 with points pt 6 ps 1.1 lc rgb 'black' title 'implausible reading'",
             keyEntry(kHealthy, "working / plausible"), keyEntry(kImplausible, "implausible"),
             keyEntry(kFailed, "failed"), keyEntry(kLedGreen, "LED green"), keyEntry(kLedRed, "LED red"),
             keyEntry(kLedBoth, "LED red+green"), keyEntry(kDark, "LED dark / unknown")})
     << "unset multiplot\n";
  // The unnamed stream closes at the end of the statement, so the script is complete before
  // gnuplot starts.
  std::ofstream(dir / "plot.gp") << gp.str();
  runGnuplot(dir, path);
}

}  // namespace Sim
