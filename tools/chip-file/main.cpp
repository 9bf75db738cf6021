// sb820-chip-file: a scenario's chip served as files through FUSE, in a
// process of its own and on the wall clock, so that a runner reaches the
// simulator's model chip through the kernel (ChipFiles.h has the files).
//
//   sb820-chip-file [OPTIONS] MOUNTPOINT [SCENARIO.json]
//
// The chip is the scenario's board (the built-in demo board without one):
// its fans, sensors and LED blocks with their physics, its calibration and
// power-on registers, its bus faults, and the chip's side of its timeline
// played from the start (fault, poke, busFault, and the hardware that
// addFan, addSensor, addLed and their replacements bring); what the
// timeline does to records (speed requests, removals, the mode) is the
// agent's side and is not played here. SIGTERM, SIGINT or SIGHUP unmounts
// and ends it; when it is killed, the files are unmounted for it.
//
// Exit status: 0 after a signal or an unmount from outside, 1 when the
// files cannot be served (no /dev/fuse, a bad mount point), 2 for bad usage
// or a bad scenario.
#include <CLI/CLI.hpp>

#include <chrono>
#include <iostream>

#include "kiv/ActivityManager.h"
#include "kiv/ScopeExit.h"
#include "sim/ModelInputs.h"
#include "sim/RegisterChip.h"
#include "sim/SignalReactor.h"
#include "sim/Timeline.h"
#include "sim/model/ModelChip.h"
#include "tools/chip-file/ChipFiles.h"

#ifndef SB820_VERSION
#define SB820_VERSION "0"
#endif

namespace {

constexpr char const* kProgram = "sb820-chip-file";

Kiv::Ptr<Sim::Chip> chipOf(Sim::Scenario const& s) {
  Kiv::Ptr<Sim::Chip> chip;
  if (s.chip == Sim::ChipKind::registers) {
    chip = Kiv::make<Sim::RegisterChip>(s);
  } else {
    chip = Kiv::make<Sim::Model::ModelChip>(Sim::powerOn(s, 0), nullptr);
  }
  for (auto const& f : s.fans) chip->fanIs(Sim::fanInput(f));
  for (auto const& x : s.sensors) chip->sensorIs(Sim::thermalInput(x));
  for (auto const& l : s.leds) chip->ledIs(Sim::ledPins(l));
  return chip;
}

// The chip's side of one timeline event.
void play(Sim::Event const& e, Sim::Chip& chip, Sim::BusFaults& faults) {
  switch (e.action) {
    case Sim::Action::fault: Sim::faultIs(chip, std::get<Sim::FaultArg>(e.arg)); break;
    case Sim::Action::poke: {
      auto const& p = std::get<Sim::PokeArg>(e.arg);
      chip.poke(p.offset, p.value);
      break;
    }
    case Sim::Action::busFault: faults.ruleIs(std::get<Sim::BusFaultEntry>(e.arg)); break;
    case Sim::Action::addFan:
    case Sim::Action::replaceFan: chip.fanIs(Sim::fanInput(std::get<Sim::FanEntry>(e.arg))); break;
    case Sim::Action::addSensor:
    case Sim::Action::replaceSensor:
      chip.sensorIs(Sim::thermalInput(std::get<Sim::SensorEntry>(e.arg)));
      break;
    case Sim::Action::addLed:
    case Sim::Action::replaceLed: chip.ledIs(Sim::ledPins(std::get<Sim::LedEntry>(e.arg))); break;
    default: break;  // the records' side: the agent's host plays it
  }
}

int usageError(std::string const& what) {
  std::cerr << kProgram << ": " << what << "\nRun with --help for more information.\n";
  return 2;
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): what escapes is a bug, ended by std::terminate with its report
int main(int argc, char** argv) {
  CLI::App app{
      "sb820-chip-file: serves a scenario's chip as a register-window file and an i2c-dev file "
      "through FUSE",
      kProgram};
  ChipFile::Options options;
  std::string scenarioPath;
  unsigned delayMs = 0;
  app.add_option("MOUNTPOINT", options.mountPoint, "an empty folder to serve the files in")->required();
  app.add_option("SCENARIO.json", scenarioPath, "the chip's board (default: the built-in demo board)");
  app.add_option("--delay", delayMs, "answer every request this many milliseconds late (a slow chip)")
      ->type_name("MS")
      ->check(CLI::Range(0U, 3600U * 1000U));
  app.add_option("--i2c-address", options.i2cAddress, "the chip's address on the i2c file (default 0x2d)")
      ->type_name("ADDR")
      ->check(CLI::Range(0x03U, 0x77U));
  app.add_option("--size", options.size, "bytes of the register window (default 4096)")
      ->type_name("BYTES")
      ->check(CLI::Range(1U, 1U << 24));
  app.set_version_flag("--version", std::string(kProgram) + " " + SB820_VERSION);
  try {
    app.parse(argc, argv);
  } catch (CLI::ParseError const& e) {
    if (e.get_exit_code() == 0) return app.exit(e);
    return usageError(e.what());
  }
  options.delay = std::chrono::milliseconds(delayMs);

  Sim::Scenario scenario;
  try {
    scenario = scenarioPath.empty() ? Sim::demoScenario() : Sim::loadScenario(scenarioPath);
  } catch (Sim::ScenarioError const& e) {
    std::cerr << kProgram << ": " << e.what() << '\n';
    return 2;
  }

  Sim::SignalReactor::block();
  auto const loop = Kiv::make<Kiv::ActivityManager>(Kiv::ActivityManager::TimeMode::realTime);
  Kiv::activityManagerIs(loop);
  Kiv::ScopeExit const restore([] { Kiv::activityManagerIs(nullptr); });
  Kiv::Ptr<Sim::Chip> const chip = chipOf(scenario);
  Sim::BusFaults faults(scenario.seed);
  for (auto const& rule : scenario.busFaults) faults.ruleIs(rule);
  Sim::Timeline const timeline(scenario.events, [&](Sim::Event const& e) { play(e, *chip, faults); });

  bool stopped = false;
  Kiv::Ptr<Sim::SignalReactor> signals;
  std::unique_ptr<ChipFile::ChipFiles> files;
  try {
    signals = Sim::SignalReactor::make([&](int) {
      stopped = true;
      loop->stopIs();
    });
    loop->descriptorReactorIs(signals);
    files = std::make_unique<ChipFile::ChipFiles>(options, chip, faults);
  } catch (std::exception const& e) {
    std::cerr << kProgram << ": " << e.what() << '\n';
    return 1;
  }
  std::cerr << kProgram << ": serving the chip of " << scenario.source << " at " << options.mountPoint
            << ": registers (" << options.size << " bytes), i2c (address 0x" << std::hex << options.i2cAddress
            << std::dec << ")" << (delayMs ? ", every answer " + std::to_string(delayMs) + " ms late" : "")
            << '\n';
  auto const start = std::chrono::steady_clock::now();
  while (!stopped && !files->ended()) loop->runUntil(Kiv::ActivityManager::kForever);
  double const wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cerr << kProgram << ": served " << files->accesses() << " register accesses in " << wall << " s\n";
  files.reset();
  loop->descriptorReactorDel(signals.ptr());
  return 0;
}
