// sb820-step-report: the step response of every fan of a scenario, as a
// table and a plot, for tuning a board. It runs sb820-sim (beside itself
// unless --sim says otherwise) on the scenario with the standard steps and
// changes of the fans' strength during a hold as its events
// (StepSchedule.h), once per noise seed, reads the rotor's true speed from
// the event log, and reports per fan and step the worst over the seeds:
// polls to within 2 % of the target, overshoot and steady error
// (StepAnalysis.h).
//
//   sb820-step-report [--table FILE] [--plot FILE.svg|.png] [--seeds N] [--sim PATH] SCENARIO.json
//
// fan-family.json beside this file is a board of five fans at the corners
// of the family the speed controller is made for (full speed 0.85 to 1.15
// of the rating, stall 10 to 25 %, lags x0.5 to x3, tach noise x1 to x3).
// A target above a weak fan's full speed is reported as never reached.
//
// Exit status: 0 when the report was written; 2 for bad usage or a scenario
// the report cannot use (not the model chip, no fan with a tach); 1 when the
// simulator or gnuplot failed.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "agentbase/AgentRunner.h"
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
  std::vector<Figures> worst;  // per measured step, over the seeds
};

void worstIs(Figures& worst, Figures const& f) {
  worst.polls = worst.polls < 0 || f.polls < 0 ? -1 : std::max(worst.polls, f.polls);
  worst.overshoot = std::max(worst.overshoot, f.overshoot);
  worst.steadyError = std::max(worst.steadyError, f.steadyError);
}

std::string stepName(Step const& s) {
  char text[32];
  if (s.strength != 1.0)
    std::snprintf(text, sizeof text, "%g x%.2f", s.to, s.strength);
  else
    std::snprintf(text, sizeof text, "%g->%g", s.from, s.to);
  return text;
}

std::string pollsText(int polls) { return polls < 0 ? "never" : std::to_string(polls); }

void writeTable(std::ostream& out, std::vector<FanReport> const& fans, std::vector<Step> const& steps,
                unsigned seeds) {
  out << "Step response, worst of " << seeds
      << " noise seed(s): polls (2 s each) to within 2 % of the target "
      << "for good, overshoot and steady error in % of the target.\n";
  for (FanReport const& fan : fans) {
    out << "\n" << fan.label << " (id " << fan.id << ", maxRpm " << fan.maxRpm << ")\n";
    out << "  step      polls  overshoot  steady error\n";
    Figures up, down, change;
    for (std::size_t n = 0; n < steps.size(); ++n) {
      Figures const& f = fan.worst[n];
      char line[96];
      std::snprintf(line, sizeof line, "  %-8s %6s %9.1f%% %12.2f%%\n", stepName(steps[n]).c_str(),
                    pollsText(f.polls).c_str(), f.overshoot, f.steadyError);
      out << line;
      worstIs(steps[n].strength != 1.0 ? change : steps[n].to > steps[n].from ? up : down, f);
    }
    out << "  worst up: " << pollsText(up.polls) << " polls, " << up.overshoot
        << " % overshoot; worst down: " << pollsText(down.polls) << " polls, " << down.overshoot
        << " % overshoot; worst change of strength: " << pollsText(change.polls) << " polls, "
        << change.overshoot << " % past the target\n";
  }
}

void writePlot(fs::path const& file, fs::path const& dir, std::vector<FanReport> const& fans,
               std::vector<Step> const& steps) {
  std::ofstream data(dir / "steps.dat");
  for (std::size_t n = 0; n < steps.size(); ++n) {
    data << n << " \"" << stepName(steps[n]) << "\"";
    for (FanReport const& fan : fans) {
      Figures const& f = fan.worst[n];
      data << " " << (f.polls < 0 ? std::string("NaN") : std::to_string(f.polls)) << " " << f.overshoot << " "
           << f.steadyError;
    }
    data << "\n";
  }
  data.close();
  std::string const name = file.string();
  bool const svg = name.size() >= 4 && name.compare(name.size() - 4, 4, ".svg") == 0;
  std::ofstream gp(dir / "plot.gp");
  gp << (svg ? "set terminal svg size 1400,900 dynamic font 'sans,10' noenhanced\n"
             : "set terminal pngcairo size 1400,900 font 'sans,10' noenhanced\n")
     << "set output '" << (dir / (svg ? "out.svg" : "out.png")).string() << "'\n"
     << "set multiplot layout 2,1 title 'Step response per fan (worst of the seeds)'\n"
     << "set grid\nset xtics rotate by -60 font ',8'\nset key outside right\n"
     << "set ylabel 'polls to within 2 %'\n";
  auto series = [&](int column, char const* what) {
    std::string plot;
    for (std::size_t k = 0; k < fans.size(); ++k) {
      plot += (k ? ", " : "") + std::string("'") + (dir / "steps.dat").string() +
              "' using 1:" + std::to_string(3 + 3 * k + column) + ":xtic(2) with linespoints title '" +
              fans[k].label + what + "'";
    }
    return plot;
  };
  gp << "plot " << series(0, "") << "\n";
  gp << "set ylabel '% of target'\nplot " << series(1, " overshoot") << ", " << series(2, " steady error")
     << "\nunset multiplot\n";
  gp.close();
  if (run({"gnuplot", (dir / "plot.gp").string()}, dir / "gnuplot.out", dir / "gnuplot.err") != 0)
    throw Failure(1, "cannot plot to " + name +
                         ": gnuplot failed or is not installed (Debian package gnuplot-nox)" +
                         (readAll(dir / "gnuplot.err").empty() ? "" : ":\n" + readAll(dir / "gnuplot.err")));
  std::error_code error;
  fs::copy_file(dir / (svg ? "out.svg" : "out.png"), file, fs::copy_options::overwrite_existing, error);
  if (error) throw Failure(1, "cannot write " + name + ": " + error.message());
}

int report(std::string const& scenarioPath, std::string const& tablePath, std::string const& plotPath,
           unsigned seeds, std::string simPath) {
  Sim::Scenario scenario;
  try {
    scenario = Sim::loadScenario(scenarioPath);
  } catch (Sim::ScenarioError const& e) {
    throw Failure(2, e.what());
  }
  if (scenario.chip != Sim::ChipKind::model)
    throw Failure(2, scenarioPath + R"(: the step report needs the model chip ("chip": "model"))");
  std::vector<FanReport> fans;
  std::vector<unsigned> ids;
  for (auto const& fan : scenario.fans) {
    ids.push_back(fan.id);
    if (fan.id >= 1 && fan.id <= 5)
      fans.push_back({fan.id,
                      fan.label.empty() ? "fan " + std::to_string(fan.id) : fan.label,
                      static_cast<double>(fan.maxRpm),
                      {}});
  }
  if (fans.empty()) throw Failure(2, scenarioPath + ": no fan with a tachometer (ids 1 to 5) to report on");
  if (simPath.empty()) simPath = AgentBase::AgentRunner::besideExecutable("sb820-sim");

  std::vector<Step> all = standardSteps();
  std::vector<Step> measured;
  for (Step const& s : all)
    if (s.measured) measured.push_back(s);
  for (FanReport& fan : fans) fan.worst.assign(measured.size(), Figures{});

  TempDir dir;
  nlohmann::json const original = nlohmann::json::parse(readAll(scenarioPath));
  for (unsigned seed = 1; seed <= seeds; ++seed) {
    std::ofstream(dir.path / "steps.json") << stepScenario(original, ids, all, seed).dump(1);
    int const status = run(
        {simPath, (dir.path / "steps.json").string(), "--quiet", "--log", (dir.path / "log.jsonl").string()},
        dir.path / "sim.out", dir.path / "sim.err");
    if (status != 0)
      throw Failure(1, "sb820-sim failed (" + simPath + ", exit " + std::to_string(status) +
                           "): " + readAll(dir.path / "sim.err"));
    std::ifstream log(dir.path / "log.jsonl");
    Samples const samples = samplesOf(log);
    for (FanReport& fan : fans) {
      auto const it = samples.find(fan.id);
      for (std::size_t n = 0; n < measured.size(); ++n)
        worstIs(fan.worst[n],
                it == samples.end() ? Figures{-1, 0, 0} : figuresOf(it->second, measured[n], fan.maxRpm));
    }
  }
  if (tablePath.empty() || tablePath == "-") {
    writeTable(std::cout, fans, measured, seeds);
  } else {
    std::ofstream table(tablePath);
    writeTable(table, fans, measured, seeds);
    if (!table) throw Failure(1, "cannot write " + tablePath);
  }
  if (!plotPath.empty()) writePlot(plotPath, dir.path, fans, measured);
  return 0;
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): what escapes is a bug, ended by std::terminate with its report
int main(int argc, char** argv) {
  CLI::App app{"sb820-step-report: the step response of a scenario's fans, as a table and a plot"};
  std::string scenario, table, plot, sim;
  unsigned seeds = 5;
  app.add_option("SCENARIO", scenario, "the scenario whose fans to step (model chip)")->required();
  app.add_option("--table", table, "where to write the table (default: standard output)");
  app.add_option("--plot", plot, "where to draw settling polls, overshoot and steady error (.svg or .png)");
  app.add_option("--seeds", seeds, "noise seeds to run, the worst of them reported (default 5)")
      ->check(CLI::Range(1u, 100u));
  app.add_option("--sim", sim, "the simulator to run (default: sb820-sim beside this program)");
  try {
    app.parse(argc, argv);
  } catch (CLI::ParseError const& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }
  try {
    return report(scenario, table, plot, seeds, sim);
  } catch (Failure const& e) {
    std::cerr << "sb820-step-report: " << e.what() << "\n";
    return e.status;
  } catch (std::exception const& e) {
    std::cerr << "sb820-step-report: " << e.what() << "\n";
    return 1;
  }
}
