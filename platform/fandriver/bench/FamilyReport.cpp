// fandriver_family_report: the speed controller's figures on the family of
// fans it must regulate (test/PlantFamily.h) and on the robustness table
// (test/Robustness.h), the worst of 20 noise seeds each, with the plain PI
// reference (test/PlainPi.h) beside it. A tuning aid: it prints, it
// asserts nothing (the closed-loop tests assert the goals). A constant of
// the law (LawTuning.h) can be tried without recompiling: --tuning FILE
// (lines of "name = value") and --set name=value, applied in that order
// over the defaults; --tuning-list prints the table in use and its
// meanings, a file to start from.
//
//   fandriver_family_report [--seeds N] [--section family|groups|robustness|all]
//                           [--tuning FILE] [--set NAME=VALUE]... [--tuning-list]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fandriver/LawTuning.h"
#include "kiv/Exception.h"

#include "fandriver/test/PlainPi.h"
#include "fandriver/test/PlantFamily.h"
#include "fandriver/test/Robustness.h"

namespace {

using namespace FanDriverTest;

// This and newReference share one signature and one rated maximum, so either can be passed as the
// controller maker and both controllers go through identical runs.
std::unique_ptr<LoopController> newController() { return newLaw(kFamilyMaxRpm); }
std::unique_ptr<LoopController> newReference() { return newPlainPi(kFamilyMaxRpm); }

// What a group of the family (one pair of lags, one noise: the gains and
// stall points around them) achieved.
struct Group {
  // Counts of fans, not of runs: a fan adds at most one to each, judged on its worst seed.
  int fans = 0, stepsMet = 0, lossMet = 0, gainMet = 0, lateMet = 0;
  StepWorst steps, loss, gain, late;
  // Takes one fan's figures, already the worst of its seeds. The step goal needs both directions
  // to meet it. The three kinds of change are judged on excess alone, so their overshoot shows in
  // the per-fan rows but never costs a fan its mark.
  void add(StepFigures const& s, StepWorst const& l, StepWorst const& g, StepWorst const& m) {
    ++fans;
    stepsMet += s.up.meetsGoal() && s.down.meetsGoal();
    lossMet += l.excess <= 0;
    gainMet += g.excess <= 0;
    lateMet += m.excess <= 0;
    steps.worstIs(s.up);
    steps.worstIs(s.down);
    loss.worstIs(l);
    gain.worstIs(g);
    late.worstIs(m);
  }
};

// The label is also half of the group key, so two fans with the same text and noise fall into one
// group. Lags of 3.0 up and 0.5 down give "tau x3.0/x0.5"; 0.5 both ways gives "tau x0.5".
std::string lagName(Plant const& p) {
  char text[32];
  if (p.tauUpScale == p.tauDownScale)
    std::snprintf(text, sizeof text, "tau x%.1f", p.tauUpScale);
  else
    std::snprintf(text, sizeof text, "tau x%.1f/x%.1f", p.tauUpScale, p.tauDownScale);
  return text;
}

// The goals of 5 and 3 polls are written out in the text, so a change to the goals in the test
// headers has to be repeated here. Percent signs are doubled because the text is a printf format.
void printLegend() {
  std::printf(
      "Figures are the worst of the seeds. A step's figures: polls to within 2 %% of the target for good\n"
      "(counted from the request), how many polls beyond the goal (5, or the fewest the fan allows at full\n"
      "or no duty where that is more: 0 or less is met), and overshoot in %% of the target. A change: the\n"
      "fan loses (-15%%) or gains (+15%%) strength during a hold just after a poll, or (mid) 0.3 and 0.7 of "
      "a\n"
      "poll after it; polls counted from the last poll before it, the goal 3. After 100%%: a minute at an\n"
      "unreachable target, then the step to 30 %% (windup). Hold 30%%: ten minutes, duty span in counts,\n"
      "duty changes, mean error in %%.\n\n");
}

// Without perFan the same group figures are still measured, but the rows, and the two long runs
// that only the rows show, are left out.
void family(unsigned seeds, bool perFan) {
  if (perFan)
    std::printf("%-46s | %-22s | %-22s | %-11s | %-11s | %-11s | %-11s | %s\n", "fan",
                "up: polls +over over%", "down", "-15%", "+15%", "mid", "after 100%", "hold 30%");
  // Both maps are filled under the same keys in the one loop over the grid; the summary below
  // relies on that when it looks up a law key in the reference.
  std::map<std::pair<std::string, double>, Group> law, reference;
  for (Plant const& plant : familyGrid()) {
    auto const measure = [&](NewController const& make, Group& group, bool print) {
      StepFigures const steps = standardSteps(make, plant, seeds);
      StepWorst const loss = gainChange(make, plant, seeds, 0.85);
      StepWorst const gain = gainChange(make, plant, seeds, 1.15);
      // Two moments times two factors make four changes per fan, merged into one figure: a fan
      // counts as met only if the worst of the four is within the goal.
      StepWorst mid;
      for (double within : {0.3, 0.7})
        for (double factor : {0.85, 1.15}) mid.worstIs(gainChange(make, plant, seeds, factor, within));
      group.add(steps, loss, gain, mid);
      // The windup and hold figures go into no group, so their runs are skipped when no row is
      // wanted.
      if (!print) return;
      StepWorst const windup = afterUnreachableTarget(make, plant, seeds);
      HoldFigures const hold = longHold(make, plant, seeds, 30);
      std::printf(
          "%-46s | %3d %+3d %5.1f%% %-7s | %3d %+3d %5.1f%% %-7s | %3d %5.1f%% | %3d %5.1f%% | %3d %5.1f%% | "
          "%3d "
          "%5.1f%% | %u %3d %.2f\n",
          plant.name().c_str(), steps.up.polls, steps.up.excess, steps.up.overshoot, steps.up.where.c_str(),
          steps.down.polls, steps.down.excess, steps.down.overshoot, steps.down.where.c_str(), loss.polls,
          loss.overshoot, gain.polls, gain.overshoot, mid.polls, mid.overshoot, windup.polls,
          windup.overshoot, hold.span, hold.changes, hold.steadyError);
    };
    std::pair<std::string, double> const key{lagName(plant), plant.noiseScale};
    measure(newController, law[key], perFan);
    // The reference is never printed per fan; it appears only in the group table.
    measure(newReference, reference[key], false);
  }
  std::printf(
      "\nPer group (9 fans: gains and stalls around one lag and noise). steps: fans meeting the step goal, "
      "worst polls,\nbeyond the goal or bound, worst overshoot; changes: fans back within 3 polls, runs back "
      "within 3 polls, worst polls.\n");
  std::printf("%-22s | %-6s | %-29s | %-24s | %-24s | %s\n", "group", "", "steps: met polls beyond over",
              "-15%", "+15%", "mid-poll +-15%");
  for (auto const& [key, g] : law) {
    // Two rows per group, the law first and the PI under it; the second leaves the group name
    // blank.
    for (auto const* which : {&law, &reference}) {
      Group const& x = which->at(key);
      char name[40];
      std::snprintf(name, sizeof name, "%s noise x%.0f", key.first.c_str(), key.second);
      std::printf(
          "%-22s | %-6s | %2d/%d %5d %+5d %6.1f%% | %d/%d %4d/%-4d %3d | %d/%d %4d/%-4d %3d | %d/%d %4d/%-4d "
          "%3d\n",
          which == &law ? name : "", which == &law ? "law" : "PI", x.stepsMet, x.fans, x.steps.polls,
          x.steps.excess, x.steps.overshoot, x.lossMet, x.fans, x.loss.runsMet, x.loss.runs, x.loss.polls,
          x.gainMet, x.fans, x.gain.runsMet, x.gain.runs, x.gain.polls, x.lateMet, x.fans, x.late.runsMet,
          x.late.runs, x.late.polls);
    }
  }
  std::printf("\n");
  // One seed is enough here, as the seed only varies the tach noise and that is scaled to 0. Any
  // duty change left is the law's own doing.
  for (unsigned char percent : {30, 45, 50, 80, 100}) {
    Plant quiet;
    quiet.noiseScale = 0.0;
    HoldFigures const h = longHold(newController, quiet, 1, percent);
    std::printf("noise-free rated hold %3u%%: duty span %u, %d changes in 300 polls, error %.2f%%\n",
                unsigned{percent}, h.span, h.changes, h.steadyError);
  }
}

void robustnessTable(unsigned seeds) {
  std::printf(
      "\nRobustness (test/Robustness.h): recovery = polls from the first poll after the disturbance to "
      "within "
      "2 %% for good\n(beyond its bound), overshoot; later = the ordinary steps after it, worst polls "
      "(beyond "
      "the goal or bound), overshoot.\n");
  std::printf("%-52s | %-31s | %-31s | %s\n", "case", "law: recovery | later", "plain PI: recovery | later",
              "law no worse, later goal");
  int cases = 0, casesNoWorse = 0, goalMet = 0;
  for (RobustnessCase const& k : robustnessCases()) {
    Robustness const law = robustness(newController, k, seeds);
    Robustness const pi = robustness(newReference, k, seeds);
    // The two verdicts are independent: this one compares the law with the PI, the next holds the
    // law's later steps against the goal whatever the PI did. Recovery polls have no part in the
    // goal count.
    bool const better = noWorse(law, pi);
    bool const goal = law.later.meetsGoal();
    ++cases;
    casesNoWorse += better;
    goalMet += goal;
    std::printf(
        "%-52s | %3d(%+3d) %5.1f%% | %3d(%+3d) %5.1f%% | %3d(%+3d) %5.1f%% | %3d(%+3d) %5.1f%% | %s %s\n",
        k.name.c_str(), law.recovery.polls, law.recovery.excess, law.recovery.overshoot, law.later.polls,
        law.later.excess, law.later.overshoot, pi.recovery.polls, pi.recovery.excess, pi.recovery.overshoot,
        pi.later.polls, pi.later.excess, pi.later.overshoot, better ? "yes" : "NO ", goal ? "yes" : "NO");
  }
  std::printf("cases: %d; the law no worse than the plain PI in %d; every later step within the goal in %d\n",
              cases, casesNoWorse, goalMet);
}

}  // namespace

int main(int argc, char** argv) {
  // The same number of seeds as the closed-loop tests use, so that by default the figures can be
  // set beside theirs.
  unsigned seeds = 20;
  std::string section = "all", tuningFile;
  std::vector<std::string> settings;
  bool list = false;
  for (int n = 1; n < argc; ++n) {
    // An option given last without its value fails the n + 1 test and ends in the usage branch.
    if (std::strcmp(argv[n], "--seeds") == 0 && n + 1 < argc) {
      seeds = static_cast<unsigned>(std::strtoul(argv[++n], nullptr, 10));
    } else if (std::strcmp(argv[n], "--section") == 0 && n + 1 < argc) {
      section = argv[++n];
    } else if (std::strcmp(argv[n], "--tuning") == 0 && n + 1 < argc) {
      tuningFile = argv[++n];
    } else if (std::strcmp(argv[n], "--set") == 0 && n + 1 < argc) {
      // Collected rather than applied at once, so a --set overrides the tuning file even when it
      // stands before --tuning on the command line.
      settings.emplace_back(argv[++n]);
    } else if (std::strcmp(argv[n], "--tuning-list") == 0) {
      list = true;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--seeds N] [--section family|groups|robustness|all] [--tuning FILE] "
                   "[--set NAME=VALUE]... [--tuning-list]\n",
                   argv[0]);
      return 2;
    }
  }
  // Also catches a value that is no number, for which strtoul returns 0.
  if (seeds == 0) {
    std::fprintf(stderr, "%s: --seeds must be a positive number\n", argv[0]);
    return 2;
  }
  // Must come before any run: the controllers read the shared tuning table while they work. A bad
  // name or value ends the program before anything is printed to stdout.
  if (!tuningFile.empty() || !settings.empty()) {
    try {
      FanDriver::lawTuningIs(FanDriver::lawTuningFor(tuningFile, settings));
    } catch (Kiv::RangeException const& e) {
      std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
      return 2;
    }
  }
  // Comes after the settings are applied, so the list includes them, and before the header, so
  // stdout holds nothing but the table.
  if (list) {
    std::fputs(FanDriver::lawTuningText(FanDriver::lawTuning()).c_str(), stdout);
    return 0;
  }
  // Heads the report with the settings in force, so that saved outputs of different trials can be
  // told apart.
  std::string const changed = FanDriver::lawTuningSettings(FanDriver::lawTuning());
  std::printf("Tuning: %s\n\n", changed.empty() ? "the defaults" : changed.c_str());
  printLegend();
  // "groups" is the family section without its per-fan rows.
  if (section == "all" || section == "family" || section == "groups") family(seeds, section != "groups");
  if (section == "all" || section == "robustness") robustnessTable(seeds);
  return 0;
}
