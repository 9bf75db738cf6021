/*
 * Collects a run's curves, LED changes and event marks in memory and has gnuplot draw them as one
 * picture. sample() appends a time and sends each reading through value(), which keeps the columns
 * in step with the list of times; LED states go to ledIs(), which stores changes alone. write()
 * turns the stored data into two data files and a script in a temporary folder, runs gnuplot there
 * and removes the folder. It leaves the recorded data as it was.
 */
#include "sim/Plot.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "sim/RegisterMap.h"
#include "sim/Summary.h"

namespace Sim {

namespace {

// Stands for "no value at this time" in a column, so that a gap isn't mistaken for a reading of 0.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One colour per fan or sensor, in order; readable on white and distinct in print.
char const* const kPalette[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd",
                                "#8c564b", "#e377c2", "#17becf", "#7f7f7f", "#bcbd22"};

// Wraps around after ten entries: index 10 has the colour of index 0 again.
char const* colour(std::size_t i) { return kPalette[i % (sizeof kPalette / sizeof *kPalette)]; }

// A text for a gnuplot string in double quotes.
std::string quoted(std::string const& s) {
  std::string out = "\"";
  for (char c : s) {
    // Both characters are special inside gnuplot's double quotes; unescaped, a quote in a label
    // would end the string early and break the script.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Lower-cases s but not suffix, so the suffix must be passed in lower case: "run.PNG" ends with
// ".png".
bool endsWith(std::string const& s, std::string const& suffix) {
  if (s.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[s.size() - suffix.size() + i])) != suffix[i]) return false;
  }
  return true;
}

// Colours are 0xRRGGBB. They reach leds.dat as decimal numbers, which "lc rgb variable" reads back
// as colours.
unsigned ledColour(bool red, bool green) {
  if (red && green) return 0xF0A000;
  if (red) return 0xE02020;
  if (green) return 0x20B040;
  return 0xD8D8D8;
}

}  // namespace

bool PlotRecorder::supported(std::string const& path) { return endsWith(path, ".png") || endsWith(path, ".svg"); }

// Expects sample() to have appended the current time already, so times_.size() - 1 is the number
// of earlier samples. A column first seen at the third sample gets two NaN and then v. A second
// value for the same column in one sample replaces the first, because resize cuts that one off.
void PlotRecorder::value(std::string const& column, double v) {
  auto& c = columns_[column];
  c.resize(times_.size() - 1, kNaN);
  c.push_back(v);
}

void PlotRecorder::sample(double t, Board const& board, Chip& chip) {
  // Times must strictly increase. A repeated or earlier time is dropped before any column is
  // touched, and the LED states of that call are dropped with it.
  if (!times_.empty() && t <= times_.back()) return;
  times_.push_back(t);
  for (auto const& [id, records] : board.fans()) {
    FanSpec const& spec = board.fanSpecs().at(id);
    std::string const name = "fan " + std::to_string(id);
    // The position in fans_ picks the colour, so a fan is added once and keeps its place.
    if (std::find(fans_.begin(), fans_.end(), name) == fans_.end()) fans_.push_back(name);
    value(name + " rpm", chip.fanRpm(id).value_or(kNaN));
    // Requests are percent of maxRpm: 50 with a maxRpm of 6000 is drawn at 3000 rpm.
    value(name + " requested", records.envConfig ? records.envConfig->speed() * spec.maxRpm / 100.0 : kNaN);
    // The register value runs from 0 to 255, so 128 becomes 50.2 %. A group without a duty
    // register leaves a gap.
    value(name + " duty", RegisterMap::hasGroup(spec.group)
                              ? chip.peek(RegisterMap::dutyRegister(spec.group)) * 100.0 / 255.0
                              : kNaN);
    double const published = records.envStatus ? records.envStatus->speed().value() * spec.maxRpm / 100.0 : kNaN;
    value(name + " published", published);
  }
  for (auto const& [input, records] : board.sensors()) {
    std::string const name = "input " + std::to_string(input);
    if (std::find(sensors_.begin(), sensors_.end(), name) == sensors_.end()) sensors_.push_back(name);
    value(name + " board", chip.sensorTemperature(input).value_or(kNaN));
    double const published = records.envStatus ? records.envStatus->temperature().value() : kNaN;
    // Infinite values become NaN too, so that a column holds finite numbers or gaps and nothing
    // else.
    value(name + " published", std::isfinite(published) ? published : kNaN);
  }
  // The LEDs are polled at each sample, and ledIs() drops the states that haven't changed.
  for (auto const& [name, block] : board.config()->ledBlock()) {
    std::string const state = ledState(chip, block->redOffset(), block->greenOffset());
    ledIs(t, name.string(), state == "red" || state == "red+green", state == "green" || state == "red+green");
  }
}

void PlotRecorder::ledIs(double t, std::string const& name, bool red, bool green) {
  auto& changes = leds_[name];
  if (!changes.empty() && changes.back().red == red && changes.back().green == green) return;
  // A second change at the same time overwrites the first, since a state that lasted no time has
  // no bar to draw: dark at 5 followed by red at 5 leaves just red at 5.
  if (!changes.empty() && changes.back().t == t) {
    changes.back() = {t, red, green};
  } else {
    changes.push_back({t, red, green});
  }
}

void PlotRecorder::eventIs(double t, std::string const& label) { marks_.push_back({t, label}); }

void PlotRecorder::write(std::string const& path, std::string const& title, double until) const {
  // Checked first, so that a wrong file name fails before a folder is made.
  if (!supported(path)) throw std::runtime_error("cannot plot to " + path + ": the file name must end in .png or .svg");
  // mkdtemp replaces the X characters in place, hence a writable array; dir points into it.
  char dirTemplate[] = "/tmp/sb820-plot-XXXXXX";
  char const* dir = mkdtemp(dirTemplate);
  if (!dir) throw std::runtime_error("cannot make a temporary folder for the plot");
  std::filesystem::path const work(dir);
  // Removes the folder on every way out of write(), the throws included. The error_code form of
  // remove_all reports a failure without throwing, which matters in a destructor that may run
  // during another exception.
  struct Cleanup {
    std::filesystem::path p;
    ~Cleanup() {
      std::error_code e;
      std::filesystem::remove_all(p, e);
    }
  } cleanup{work};

  // The samples: time, then every column in a fixed order.
  std::vector<std::string> order;
  // The map yields the names sorted, and this order fixes the column positions for both the data
  // file and the script.
  for (auto const& [name, c] : columns_) order.push_back(name);
  // Gives gnuplot's column number. Columns count from 1 and the time is column 1, so the first
  // name in order is column 2; 0 means there is no such column.
  auto column = [&](std::string const& name) {
    auto it = std::find(order.begin(), order.end(), name);
    return it == order.end() ? 0 : static_cast<int>(it - order.begin()) + 2;
  };
  {
    // The braces close the stream, so the file is complete on disk before gnuplot reads it.
    std::ofstream data(work / "samples.dat");
    data << "# t";
    for (auto const& n : order) data << " | " << n;
    data << '\n';
    char buf[32];
    for (std::size_t i = 0; i < times_.size(); ++i) {
      std::snprintf(buf, sizeof buf, "%.4f", times_[i]);
      data << buf;
      for (auto const& n : order) {
        auto const& c = columns_.at(n);
        // value() pads a column at its front; a column that stopped getting values is shorter than
        // times_ and is padded at its end here.
        double const v = i < c.size() ? c[i] : kNaN;
        if (std::isfinite(v)) {
          std::snprintf(buf, sizeof buf, " %.3f", v);
          data << buf;
        } else {
          data << " NaN";
        }
      }
      data << '\n';
    }
  }
  std::vector<std::string> ledNames;
  {
    std::ofstream data(work / "leds.dat");
    int row = 0;
    for (auto const& [name, changes] : leds_) {
      ledNames.push_back(name);
      for (std::size_t i = 0; i < changes.size(); ++i) {
        // A state lasts until the next change, and the last one until the end of the run: changes
        // at 0 and 4 with until 10 give bars 0 to 4 and 4 to 10.
        double const end = i + 1 < changes.size() ? changes[i + 1].t : until;
        // Leaves out bars of no length, and a last change at or after until.
        if (end <= changes[i].t) continue;
        data << changes[i].t << ' ' << end << ' ' << row << ' ' << ledColour(changes[i].red, changes[i].green)
             << '\n';
      }
      ++row;
    }
    // gnuplot objects to a data file without points, so a board without LEDs gets one bar of zero
    // length.
    if (ledNames.empty()) data << "0 0 0 0\n";
  }

  bool const svg = endsWith(path, ".svg");
  std::ostringstream gp;
  gp << (svg ? "set terminal svg size 1400,1000 dynamic font 'sans,11' noenhanced\n"
             : "set terminal pngcairo size 1400,1000 font 'sans,11' noenhanced\n");
  // The path is made absolute because gnuplot runs inside the temporary folder; a relative one
  // would put the picture there, to be deleted with it.
  gp << "set output " << quoted(std::filesystem::absolute(path).string()) << "\n"
     << "set datafile missing 'NaN'\n"
     << "set xrange [0:" << std::max(until, 1e-3) << "]\n"
     << "set lmargin at screen 0.08\nset rmargin at screen 0.80\n"
     << "set grid lc rgb '#e0e0e0'\nset border lc rgb '#404040'\n"
     << "set key outside right top Left reverse samplen 3 spacing 1.1\n"
     << "set multiplot title " << quoted(title) << " font ',14'\n";

  // Marks for the scenario's events, in the two upper panels; their text in the upper one.
  std::ostringstream arrows, labels;
  for (auto const& m : marks_) {
    arrows << "set arrow from " << m.t << ", graph 0 to " << m.t << ", graph 1 nohead dt 3 lc rgb '#909090' back\n";
    labels << "set label " << quoted(m.label) << " at " << m.t
           << ", graph 0.98 rotate by 90 right offset -0.6,0 font ',9' tc rgb '#505050' front\n";
  }

  // Fans: rpm solid, requested dashed (left axis), duty dotted (right axis).
  gp << "set tmargin at screen 0.93\nset bmargin at screen 0.52\n"
     << "set format x ''\nset ylabel 'rotor speed (rpm)'\nset yrange [0:*]\nset ytics nomirror\n"
     << "set y2label 'PWM duty (%)'\nset y2range [0:105]\nset y2tics 0,20,100\n"
     << arrows.str() << labels.str();
  std::vector<std::string> plots;
  for (std::size_t i = 0; i < fans_.size(); ++i) {
    auto const& f = fans_[i];
    std::string const lc = std::string(" lc rgb '") + colour(i) + "'";
    if (int c = column(f + " rpm"); c) {
      plots.push_back("'samples.dat' using 1:" + std::to_string(c) + " with lines lw 2" + lc + " title " + quoted(f + " rpm"));
    }
    if (int c = column(f + " requested"); c) {
      plots.push_back("'samples.dat' using 1:" + std::to_string(c) + " with lines dt 2 lw 1.5" + lc + " title " +
                      quoted(f + " requested"));
    }
    if (int c = column(f + " duty"); c) {
      plots.push_back("'samples.dat' using 1:" + std::to_string(c) + " axes x1y2 with lines dt 3 lw 1.5" + lc +
                      " title " + quoted(f + " duty"));
    }
  }
  // A plot command needs at least one item; this one draws nothing.
  if (plots.empty()) plots.push_back("NaN notitle");
  gp << "plot ";
  for (std::size_t i = 0; i < plots.size(); ++i) gp << (i ? ", \\\n     " : "") << plots[i];
  gp << "\n";

  // Temperatures: the board's (thin) and what the agent published (thick).
  gp << "unset label\nset tmargin at screen 0.50\nset bmargin at screen 0.22\n"
     << "set ylabel 'temperature (°C)'\nset yrange [*:*]\nunset y2tics\nunset y2label\nset ytics mirror\n"
     << arrows.str();
  plots.clear();
  for (std::size_t i = 0; i < sensors_.size(); ++i) {
    auto const& s = sensors_[i];
    // Sensors start at the fifth colour, so they differ from the first four fans. The seventh
    // sensor wraps around to the first fan's colour.
    std::string const lc = std::string(" lc rgb '") + colour(i + 4) + "'";
    if (int c = column(s + " board"); c) {
      plots.push_back("'samples.dat' using 1:" + std::to_string(c) + " with lines lw 1 dt 2" + lc + " title " +
                      quoted(s + " board"));
    }
    if (int c = column(s + " published"); c) {
      plots.push_back("'samples.dat' using 1:" + std::to_string(c) + " with lines lw 2.5" + lc + " title " +
                      quoted(s + " published"));
    }
  }
  if (plots.empty()) plots.push_back("NaN notitle");
  gp << "plot ";
  for (std::size_t i = 0; i < plots.size(); ++i) gp << (i ? ", \\\n     " : "") << plots[i];
  gp << "\n";

  // LEDs: one row per block, coloured by what it shows.
  gp << "unset arrow\nset tmargin at screen 0.20\nset bmargin at screen 0.07\n"
     << "set format x '%g'\nset xlabel 'time (s)'\nset ylabel 'LEDs'\nunset grid\nset grid xtics lc rgb '#e0e0e0'\n"
     << "set yrange [-0.6:" << (ledNames.empty() ? 0.6 : ledNames.size() - 0.4) << "]\nset ytics (";
  // Row i carries the i-th name, in the same map order in which the rows of leds.dat were
  // numbered.
  for (std::size_t i = 0; i < ledNames.size(); ++i) gp << (i ? ", " : "") << quoted(ledNames[i]) << " " << i;
  // boxxyerror takes x, y, the x range, the y range and a colour: a bar from 2 to 6 in row 1
  // becomes 4, 1, 2, 6, 0.65, 1.35. The NaN plots draw nothing and serve to put the colours into
  // the key.
  gp << ")\nset style fill solid 1.0 noborder\n"
     << "plot 'leds.dat' using (($1+$2)/2):3:1:2:($3-0.35):($3+0.35):4 with boxxyerror lc rgb variable notitle, \\\n"
     << "     NaN with boxes lc rgb '#20b040' title 'green', NaN with boxes lc rgb '#e02020' title 'red', \\\n"
     << "     NaN with boxes lc rgb '#f0a000' title 'red+green', NaN with boxes lc rgb '#d8d8d8' title 'dark'\n"
     << "unset multiplot\n";
  {
    std::ofstream script(work / "plot.gp");
    script << gp.str();
  }
  // The script names its data files without a folder, so gnuplot must run inside the temporary
  // one. Both output streams go to the log, from which the error text is taken.
  std::string const command = "cd '" + work.string() + "' && gnuplot plot.gp > gnuplot.log 2>&1";
  int const status = std::system(command.c_str());
  if (status != 0) {
    std::ifstream log(work / "gnuplot.log");
    std::ostringstream why;
    why << log.rdbuf();
    std::string text = why.str();
    // Keeps the exception readable when gnuplot has a lot to say.
    if (text.size() > 600) text = text.substr(0, 600) + "...";
    throw std::runtime_error("cannot plot to " + path + ": gnuplot failed" + (text.empty() ? "" : ":\n" + text));
  }
}

}  // namespace Sim
