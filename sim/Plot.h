// Sim::PlotRecorder: what a run leaves as a picture (--plot FILE).
//
// The simulator samples the board at a fixed step of simulated time: per fan
// the rotor's rpm (model chip), the requested speed in rpm (request × maxRpm)
// and the duty of its group's PWM register; per sensor the board's
// temperature (model chip) and the temperature the agent published. LED
// changes are recorded as they happen, and the scenario's events as labels.
// write() draws three panels sharing the time axis (fans, temperatures,
// LEDs) with gnuplot, into a PNG or an SVG chosen by the file's extension.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "sim/Board.h"
#include "sim/Chip.h"

namespace Sim {

class PlotRecorder {
 public:
  void sample(double t, Board const& board, Chip& chip);
  void ledIs(double t, std::string const& name, bool red, bool green);
  void eventIs(double t, std::string const& label);

  // Throws std::runtime_error saying what failed (no gnuplot, cannot write).
  void write(std::string const& path, std::string const& title, double until) const;

  static bool supported(std::string const& path);  // .png or .svg

 private:
  void value(std::string const& column, double v);

  std::vector<double> times_;
  std::map<std::string, std::vector<double>> columns_;  // padded with NaN to times_
  std::vector<std::string> fans_;                       // fan labels in order of appearance
  std::vector<std::string> sensors_;
  struct LedChange {
    double t;
    bool red, green;
  };
  std::map<std::string, std::vector<LedChange>> leds_;
  struct Mark {
    double t;
    std::string label;
  };
  std::vector<Mark> marks_;
};

}  // namespace Sim
