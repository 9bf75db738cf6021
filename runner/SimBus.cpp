/*
 * Builds the simulated chip the runner's bus stands on, from the board handed in or, when a path
 * is given, from a scenario file alone. In the second case the chip gets the scenario's fans,
 * sensors and LEDs first and is wrapped last, since the wrapper forwards register accesses and
 * readings but no record changes.
 */
#include "runner/SimBus.h"

#include "sim/ModelInputs.h"
#include "sim/RegisterChip.h"
#include "sim/model/ModelChip.h"

namespace Runner {

namespace {

Kiv::Ptr<Sim::Chip> chipOf(Sim::Scenario const& s) {
  // Only the registers kind takes the scenario as it is; any other kind becomes a model chip
  // started from the scenario's power-on state.
  if (s.chip == Sim::ChipKind::registers) return Kiv::make<Sim::RegisterChip>(s);
  return Kiv::make<Sim::Model::ModelChip>(Sim::powerOn(s, 0), nullptr);
}

// A chip whose hardware is fixed: the board's records do not change it.
class FixedHardwareChip : public Sim::Chip {
 public:
  explicit FixedHardwareChip(Kiv::Ptr<Sim::Chip> chip) : chip_(std::move(chip)) {}
  bool auxWrite(U32 offset, U8 value) override { return chip_->auxWrite(offset, value); }
  bool byteRead(U32 offset, U8* buffer) override { return chip_->byteRead(offset, buffer); }
  bool byteWrite(U32 offset, U8 value) override { return chip_->byteWrite(offset, value); }
  void poke(U32 offset, U8 value) override { chip_->poke(offset, value); }
  U8 peek(U32 offset) override { return chip_->peek(offset); }
  std::optional<double> fanRpm(unsigned id) override { return chip_->fanRpm(id); }
  std::optional<double> sensorTemperature(unsigned input) override { return chip_->sensorTemperature(input); }

 private:
  Kiv::Ptr<Sim::Chip> chip_;
};

}  // namespace

Kiv::Ptr<Sim::Chip> newSimChip(Sim::Scenario const& board, std::string const& scenarioPath) {
  if (scenarioPath.empty()) return chipOf(board);
  Sim::Scenario const scenario = Sim::loadScenario(scenarioPath);
  Kiv::Ptr<Sim::Chip> chip = chipOf(scenario);
  // These go to the inner chip, before the wrapping: the wrapper does not forward fanIs, sensorIs
  // or ledIs, so calls made on it would not reach this chip.
  for (auto const& f : scenario.fans) chip->fanIs(Sim::fanInput(f));
  for (auto const& s : scenario.sensors) chip->sensorIs(Sim::thermalInput(s));
  for (auto const& l : scenario.leds) chip->ledIs(Sim::ledPins(l));
  return Kiv::make<FixedHardwareChip>(chip);
}

}  // namespace Runner
