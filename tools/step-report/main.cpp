// sb820-step-report: the step response of every fan of a scenario, as a
// table and a plot, for tuning a board. It runs sb820-sim (beside itself
// unless --sim says otherwise) on the scenario with the standard steps,
// changes of the fans' strength during a hold (at a poll's instant and
// within a poll), stalls and their recovery, and, with --swap, one fan
// replaced by another's physics, as its events (StepSchedule.h), once per
// noise seed, reads the rotor's true speed from the event log, and reports
// per fan and step the worst over the seeds: polls to within 2 % of the
// target, overshoot and steady error (StepAnalysis.h).
//
//   sb820-step-report [--table FILE] [--plot FILE.svg|.png] [--seeds N] [--sim PATH]
//                     [--swap FAN:WITH] [--keep DIR] [--tuning FILE] [--set NAME=VALUE]...
//                     SCENARIO.json
//
// fan-family.json beside this file is a board of five fans at the corners
// of the family the speed controller is made for (full speed 0.85 to 1.15
// of the rating, stall 10 to 25 %, lags x0.5 to x3, tach noise x1 to x3).
// A target above the fan's full speed at the time (a weak fan, or one
// weakened by a change of strength) cannot be reached: its row says so and
// no group's worst counts it.
//
// A constant of the fan law can be tried without recompiling: --tuning
// FILE (lines of "name = value", as fandriver_family_report --tuning-list
// prints them) and --set name=value, applied in that order over the
// defaults, are checked here and handed to the simulator's agent in the
// environment (KIVFANTUNING, which they replace); the table's head names
// the constants that differ from the defaults.
//
// Exit status: 0 when the report was written; 2 for bad usage or a scenario
// the report cannot use (not the model chip, no fan with a tach); 1 when the
// simulator or gnuplot failed.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

#include "agentbase/AgentRunner.h"
#include "fandriver/LawTuning.h"
#include "kiv/Exception.h"
#include "scenario/Scenario.h"
#include "tools/step-report/StepAnalysis.h"
#include "tools/step-report/StepSchedule.h"

namespace {

using namespace StepReport;
namespace fs = std::filesystem;

struct Failure : std::runtime_error {
  int status;
  Failure(int s, std::string const& what) : std::runtime_error(what), status(s) {}
};

// Runs a program with its output and errors into files; its exit status.
int run(std::vector<std::string> const& args, fs::path const& out, fs::path const& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto const& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int const spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readAll(fs::path const& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A temporary folder that goes with its owner.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "sb820-step-report-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw Failure(1, "cannot make a temporary folder");
    path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

struct FanReport {
  unsigned id;
  std::string label;
  double maxRpm;
  double fullRpm;              // at full duty, as the scenario has it
  std::vector<Figures> worst;  // per measured step, over the seeds
  std::vector<double> fullAt;  // per measured step, the full speed then
};

// Whether a step's target is beyond the fan's full speed then (by more
// than the band a step settles into).
bool unreachable(FanReport const& fan, std::size_t n, Step const& step) {
  return fan.fullAt[n] < step.to / 100.0 * fan.maxRpm * (1.0 - kBand);
}

void worstIs(Figures& worst, Figures const& f) {
  worst.polls = worst.polls < 0 || f.polls < 0 ? -1 : std::max(worst.polls, f.polls);
  worst.overshoot = std::max(worst.overshoot, f.overshoot);
  worst.steadyError = std::max(worst.steadyError, f.steadyError);
}

std::string pollsText(int polls) { return polls < 0 ? "never" : std::to_string(polls); }

// The rows a fan's summary gathers, by what the step measured.
enum class Group { up, down, change, stall, afterStall, swap, afterSwap };
constexpr char const* kGroupNames[] = {"steps up",         "steps down",   "changes of strength",
                                       "stall recoveries", "after stalls", "the swap",
                                       "after the swap"};

Group groupOf(Step const& s) {
  switch (s.kind) {
    case Step::Kind::change: return Group::change;
    case Step::Kind::stall: return Group::stall;
    case Step::Kind::swap: return Group::swap;
    case Step::Kind::step: break;
  }
  if (s.after == "stall") return Group::afterStall;
  if (s.after == "swap") return Group::afterSwap;
  return s.to > s.from ? Group::up : Group::down;
}

void writeTable(std::ostream& out, std::vector<FanReport> const& fans, std::vector<Step> const& steps,
                unsigned seeds, std::optional<Swap> swap, std::string const& tuning) {
  out << "Fan law tuning: " << tuning << "\n";
  out << "Step response, worst of " << seeds
      << " noise seed(s): polls (2 s each) to within 2 % of the target for good, counted from the request\n"
      << "(from the last poll before a change of strength or a swap, from the release of a stall), "
         "overshoot\n"
      << "and steady error in % of the target. 'x0.85 @0.3': the fan loses 15 % of its strength 0.3 of a "
         "poll\n"
      << "after a poll (without @, at a poll's instant); the simulator plays it as the fan's record\n"
      << "replaced, which the agent takes for another fan in the slot, learned afresh.\n";
  if (swap) out << "The swap: fan " << swap->fan << " gets the physics of fan " << swap->with << ".\n";
  for (FanReport const& fan : fans) {
    out << "\n" << fan.label << " (id " << fan.id << ", maxRpm " << fan.maxRpm << ")\n";
    out << "  step                  polls  overshoot  steady error\n";
    std::vector<Figures> worst(std::size(kGroupNames));
    std::vector<bool> seen(std::size(kGroupNames), false);
    for (std::size_t n = 0; n < steps.size(); ++n) {
      Figures const& f = fan.worst[n];
      char line[128];
      if (unreachable(fan, n, steps[n])) {
        std::snprintf(line, sizeof line, "  %-20s    --  above the fan's full speed then (%.0f rpm)\n",
                      steps[n].name().c_str(), fan.fullAt[n]);
        out << line;
        continue;
      }
      std::snprintf(line, sizeof line, "  %-20s %6s %9.1f%% %12.2f%%\n", steps[n].name().c_str(),
                    pollsText(f.polls).c_str(), f.overshoot, f.steadyError);
      out << line;
      auto const g = static_cast<std::size_t>(groupOf(steps[n]));
      worstIs(worst[g], f);
      seen[g] = true;
    }
    for (std::size_t g = 0; g < worst.size(); ++g) {
      if (!seen[g]) continue;
      char line[96];
      std::snprintf(line, sizeof line, "  worst of %-20s %6s polls %6.1f%% overshoot\n", kGroupNames[g],
                    pollsText(worst[g].polls).c_str(), worst[g].overshoot);
      out << line;
    }
  }
}

// Each measured step is a point on the x axis (its name as the tic); every
// fan's figure of it a point above, the fans side by side around the tic:
// the steps are separate measurements, not a series.
void writePlot(fs::path const& file, fs::path const& dir, std::vector<FanReport> const& fans,
               std::vector<Step> const& steps) {
  std::ofstream data(dir / "steps.dat");
  for (std::size_t n = 0; n < steps.size(); ++n) {
    data << n << " \"" << steps[n].name() << "\"";
    for (FanReport const& fan : fans) {
      Figures const& f = fan.worst[n];
      if (unreachable(fan, n, steps[n])) {
        data << " NaN NaN NaN";
        continue;
      }
      data << " " << (f.polls < 0 ? std::string("NaN") : std::to_string(f.polls)) << " " << f.overshoot << " "
           << f.steadyError;
    }
    data << "\n";
  }
  data.close();
  std::string const name = file.string();
  bool const svg = name.size() >= 4 && name.compare(name.size() - 4, 4, ".svg") == 0;
  std::ofstream gp(dir / "plot.gp");
  // A tic's label needs about 20 pixels beside the next one.
  std::string const size = std::to_string(std::max<std::size_t>(1400, 20 * steps.size() + 400)) + ",1000";
  gp << (svg ? "set terminal svg size " + size + " dynamic font 'sans,10' noenhanced\n"
             : "set terminal pngcairo size " + size + " font 'sans,10' noenhanced\n")
     << "set output '" << (dir / (svg ? "out.svg" : "out.png")).string() << "'\n"
     << "set multiplot layout 2,1 title 'Step response per fan (worst of the seeds), one point per step'\n"
     << "set grid ytics\nset xtics rotate by -60 font ',7'\nset key outside right\n"
     << "set xrange [-1:" << steps.size() << "]\n"
     << "set ylabel 'polls to within 2 %'\n";
  double const spread = fans.size() > 1 ? 0.6 / static_cast<double>(fans.size() - 1) : 0.0;
  auto series = [&](int column, char const* what, int pointType) {
    std::string plot;
    for (std::size_t k = 0; k < fans.size(); ++k) {
      char x[64];
      std::snprintf(x, sizeof x, "($1%+.3f)", static_cast<double>(k) * spread - 0.3 * (fans.size() > 1));
      plot += (k ? ", " : "") + std::string("'") + (dir / "steps.dat").string() + "' using " + x + ":" +
              std::to_string(3 + 3 * k + column) + ":xtic(2) with points pointtype " +
              std::to_string(pointType) + " linecolor " + std::to_string(k + 1) + " title '" + fans[k].label +
              what + "'";
    }
    return plot;
  };
  gp << "plot " << series(0, "", 7) << "\n";
  gp << "set ylabel '% of target'\nplot " << series(1, " overshoot", 7) << ", "
     << series(2, " steady error", 6) << "\nunset multiplot\n";
  gp.close();
  if (run({"gnuplot", (dir / "plot.gp").string()}, dir / "gnuplot.out", dir / "gnuplot.err") != 0)
    throw Failure(1, "cannot plot to " + name +
                         ": gnuplot failed or is not installed (Debian package gnuplot-nox)" +
                         (readAll(dir / "gnuplot.err").empty() ? "" : ":\n" + readAll(dir / "gnuplot.err")));
  std::error_code error;
  fs::copy_file(dir / (svg ? "out.svg" : "out.png"), file, fs::copy_options::overwrite_existing, error);
  if (error) throw Failure(1, "cannot write " + name + ": " + error.message());
}

struct Options {
  std::string scenario, table, plot, sim, swap, keep, tuning;
  std::vector<std::string> settings;
  unsigned seeds = 5;
};

// The fan law's tuning the runs use, as the table's head names it: the
// one asked for here, handed to the simulator in the environment, or the
// environment's own.
std::string tuningIs(Options const& o) {
  char const* const variable = "KIVFANTUNING";
  if (o.tuning.empty() && o.settings.empty()) {
    char const* inherited = std::getenv(variable);
    return inherited && *inherited ? std::string(variable) + "=" + inherited + " (from the environment)"
                                   : "the defaults";
  }
  std::string settings;
  try {
    settings = FanDriver::lawTuningSettings(FanDriver::lawTuningFor(o.tuning, o.settings));
  } catch (Kiv::RangeException const& e) {
    throw Failure(2, e.what());
  }
  if (settings.empty()) {
    unsetenv(variable);
    return "the defaults";
  }
  setenv(variable, settings.c_str(), 1);
  return settings;
}

// "FAN:WITH", two fan ids of the scenario; the first one reported on.
Swap swapOf(std::string const& text, Sim::Scenario const& scenario, std::vector<FanReport> const& fans) {
  unsigned fan = 0, with = 0;
  char colon = 0, rest = 0;
  if (std::sscanf(text.c_str(), "%u%c%u%c", &fan, &colon, &with, &rest) != 3 || colon != ':')
    throw Failure(2, "--swap " + text + ": expected FAN:WITH, two fan ids (such as 1:4)");
  bool const reported =
      std::any_of(fans.begin(), fans.end(), [&](FanReport const& f) { return f.id == fan; });
  bool const known = std::any_of(scenario.fans.begin(), scenario.fans.end(),
                                 [&](Sim::FanEntry const& f) { return f.id == with; });
  if (!reported)
    throw Failure(2, "--swap " + text + ": fan " + std::to_string(fan) + " is no fan with a tach");
  if (!known) throw Failure(2, "--swap " + text + ": the scenario has no fan " + std::to_string(with));
  if (fan == with) throw Failure(2, "--swap " + text + ": a fan swapped for itself changes nothing");
  return {fan, with};
}

int report(Options const& o) {
  Sim::Scenario scenario;
  try {
    scenario = Sim::loadScenario(o.scenario);
  } catch (Sim::ScenarioError const& e) {
    throw Failure(2, e.what());
  }
  if (scenario.chip != Sim::ChipKind::model)
    throw Failure(2, o.scenario + R"(: the step report needs the model chip ("chip": "model"))");
  std::vector<FanReport> fans;
  std::vector<unsigned> ids;
  for (auto const& fan : scenario.fans) {
    ids.push_back(fan.id);
    if (fan.id >= 1 && fan.id <= 5)
      fans.push_back({fan.id,
                      fan.label.empty() ? "fan " + std::to_string(fan.id) : fan.label,
                      static_cast<double>(fan.maxRpm),
                      fan.physics.fullRpm.value_or(static_cast<double>(fan.maxRpm)),
                      {},
                      {}});
  }
  if (fans.empty()) throw Failure(2, o.scenario + ": no fan with a tachometer (ids 1 to 5) to report on");
  std::optional<Swap> const swap =
      o.swap.empty() ? std::nullopt : std::optional(swapOf(o.swap, scenario, fans));
  std::string const simPath = o.sim.empty() ? AgentBase::AgentRunner::besideExecutable("sb820-sim") : o.sim;
  std::string const tuning = tuningIs(o);

  std::vector<Step> const all = standardSteps(swap);
  std::vector<Step> measured;
  for (Step const& s : all)
    if (s.measured) measured.push_back(s);
  // The full speed of each fan during each step: its own, scaled by a
  // change of strength, or the other fan's after the swap.
  double swappedFull = 0.0;
  if (swap)
    for (auto const& fan : scenario.fans)
      if (fan.id == swap->with) swappedFull = fan.physics.fullRpm.value_or(static_cast<double>(fan.maxRpm));
  for (FanReport& fan : fans) {
    fan.worst.assign(measured.size(), Figures{});
    for (Step const& s : measured) {
      bool const swapped = swap && fan.id == swap->fan && (s.kind == Step::Kind::swap || s.after == "swap");
      fan.fullAt.push_back(swapped ? swappedFull : fan.fullRpm * s.strength);
    }
  }

  TempDir dir;
  nlohmann::json const original = nlohmann::json::parse(readAll(o.scenario));
  for (unsigned seed = 1; seed <= o.seeds; ++seed) {
    std::ofstream(dir.path / "steps.json") << stepScenario(original, ids, all, seed, swap).dump(1);
    int const status = run(
        {simPath, (dir.path / "steps.json").string(), "--quiet", "--log", (dir.path / "log.jsonl").string()},
        dir.path / "sim.out", dir.path / "sim.err");
    if (status != 0)
      throw Failure(1, "sb820-sim failed (" + simPath + ", exit " + std::to_string(status) +
                           "): " + readAll(dir.path / "sim.err"));
    if (!o.keep.empty()) {
      // The scenario and the event log of each seed, for a replay with sb820-sim.
      std::error_code error;
      fs::create_directories(o.keep, error);
      std::string const name = "seed" + std::to_string(seed);
      fs::copy_file(dir.path / "steps.json", fs::path(o.keep) / (name + ".json"),
                    fs::copy_options::overwrite_existing, error);
      if (!error)
        fs::copy_file(dir.path / "log.jsonl", fs::path(o.keep) / (name + ".jsonl"),
                      fs::copy_options::overwrite_existing, error);
      if (error) throw Failure(1, "cannot keep the runs in " + o.keep + ": " + error.message());
    }
    std::ifstream log(dir.path / "log.jsonl");
    Samples const samples = samplesOf(log);
    for (FanReport& fan : fans) {
      auto const it = samples.find(fan.id);
      for (std::size_t n = 0; n < measured.size(); ++n)
        worstIs(fan.worst[n],
                it == samples.end() ? Figures{-1, 0, 0} : figuresOf(it->second, measured[n], fan.maxRpm));
    }
  }
  if (o.table.empty() || o.table == "-") {
    writeTable(std::cout, fans, measured, o.seeds, swap, tuning);
  } else {
    std::ofstream table(o.table);
    writeTable(table, fans, measured, o.seeds, swap, tuning);
    if (!table) throw Failure(1, "cannot write " + o.table);
  }
  if (!o.plot.empty()) writePlot(o.plot, dir.path, fans, measured);
  return 0;
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): what escapes is a bug, ended by std::terminate with its report
int main(int argc, char** argv) {
  CLI::App app{"sb820-step-report: the step response of a scenario's fans, as a table and a plot"};
  Options o;
  app.add_option("SCENARIO", o.scenario, "the scenario whose fans to step (model chip)")->required();
  app.add_option("--table", o.table, "where to write the table (default: standard output)");
  app.add_option("--plot", o.plot, "where to draw settling polls, overshoot and steady error (.svg or .png)");
  app.add_option("--seeds", o.seeds, "noise seeds to run, the worst of them reported (default 5)")
      ->check(CLI::Range(1u, 100u));
  app.add_option("--sim", o.sim, "the simulator to run (default: sb820-sim beside this program)");
  app.add_option("--swap", o.swap,
                 "FAN:WITH: also replace fan FAN by the physics of fan WITH during a hold at 50 %, "
                 "then step it (ids of the scenario's fans)");
  app.add_option("--keep", o.keep,
                 "a folder to keep each seed's scenario and event log in (seedN.json, seedN.jsonl)");
  app.add_option("--tuning", o.tuning,
                 "a file of the fan law's constants to run with, lines of name = value "
                 "(fandriver_family_report --tuning-list prints them all)");
  app.add_option("--set", o.settings, "NAME=VALUE: one constant of the fan law to run with (after --tuning)")
      ->take_all()
      ->allow_extra_args(false);
  try {
    app.parse(argc, argv);
  } catch (CLI::ParseError const& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }
  try {
    return report(o);
  } catch (Failure const& e) {
    std::cerr << "sb820-step-report: " << e.what() << "\n";
    return e.status;
  } catch (std::exception const& e) {
    std::cerr << "sb820-step-report: " << e.what() << "\n";
    return 1;
  }
}
