// Sim::PlotRecorder: what a run leaves as a picture (--plot FILE): fans,
// temperatures, health and LEDs over time, drawn with gnuplot, so that a
// cooling policy's behaviour can be seen at a glance.
#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "sim/Board.h"
#include "sim/Chip.h"

namespace Sim {

// The simulator samples the board at a fixed step of simulated time: per fan
// the rotor's rpm (model chip; on the register chip the published speed in
// rpm stands in), the speed the agent targets in rpm (target × maxRpm: a
// request below 30 % targets full speed),
// the duty of its group's PWM register and the health the agent published;
// per sensor the board's temperature (model chip), the temperature and the
// health the agent published; per LED block what it shows. Fans and sensors
// appear under their labels (the latest one, should a replacement change it). The model chip
// also reports LED changes as they happen, so flashing is drawn exactly; the
// scenario's events become labels. write() draws three panels sharing the
// time axis (fans; temperatures; health and LEDs as coloured strips) with
// gnuplot, into a PNG or an SVG chosen by the file's extension.
class PlotRecorder {
 public:
  void sample(double t, Board const& board, Chip& chip);
  void ledIs(double t, std::string const& name, bool red, bool green);
  // A sensor's reading that the agent judged implausible: a dot on its strip.
  void rejectionIs(double t, unsigned input);
  // A scenario event: what happened to a subject ("fan 3", "stall"); events
  // at one time with the same text share a label ("fans 1, 2 to 80 %" when
  // the subjects are default labels, else "CPU, PSU to 80 %").
  void eventIs(double t, std::string const& subject, std::string const& what);
  // The operational mode from t on; diagnostics mode is shaded.
  void modeIs(double t, unsigned mode);

  // Throws std::runtime_error saying what failed (no gnuplot, cannot write).
  void write(std::string const& path, std::string const& title, double until) const;

  static bool supported(std::string const& path);  // .png or .svg

 private:
  void value(std::string const& column, double v);
  // The files gnuplot reads: the samples (and each series' column), the
  // strips (and their names, top to bottom), the script's event marks.
  using Columns = std::map<std::string, int>;
  std::string writeSamples(std::filesystem::path const& file, double unit, Columns* columns) const;
  std::vector<std::string> writeStrips(std::filesystem::path const& dir, double until, double unit) const;
  std::string marksScript(double until, double unit) const;

  // A fan or a sensor: the key its columns and its strip go by, and its label.
  struct Series {
    std::string key;
    std::string label;
  };
  static void seriesIs(std::vector<Series>& all, std::string const& key, std::string const& label);

  std::vector<double> times_;
  std::map<std::string, std::vector<double>> columns_;  // by key and quantity, padded with NaN to times_
  std::vector<Series> fans_;                            // in order of appearance
  std::vector<Series> sensors_;
  enum class StripKind { fan, sensor, led };  // also their order, top to bottom
  // A strip's colour from t on.
  void stripIs(StripKind kind, std::string const& key, std::string const& label, double t, unsigned colour);
  struct Change {
    double t;
    unsigned colour;
  };
  struct Strip {
    StripKind kind;
    std::string key;
    std::string label;
    std::vector<Change> changes;
  };
  std::vector<Strip> strips_;                          // in order of first appearance
  std::vector<std::pair<double, std::string>> ticks_;  // by strip key
  struct Mark {
    double t;
    std::string subject;
    std::string what;
  };
  std::vector<Mark> marks_;
  std::vector<std::pair<double, unsigned>> modes_;
};

}  // namespace Sim
