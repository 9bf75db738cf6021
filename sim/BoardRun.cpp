/*
 * Assembles one board from its parts and connects their callbacks. An access by the agent passes
 * through the optional counting and logging layers down to the chip, while scenario events reach
 * the board through the timeline. LED changes, mounts and Redis results come back through lambdas
 * that hold this object's address, so it has to stay in place while they can still run.
 */
#include "sim/BoardRun.h"

#include <iostream>

#include "sim/LoggedHam.h"
#include "sim/ModelInputs.h"
#include "sim/RegisterChip.h"
#include "sim/model/ModelChip.h"

namespace Sim {

BoardRun::BoardRun(Scenario const& scenario, unsigned index, EventLog log, Services const& services,
                   EventObserver observer)
    : cell_(scenario.cell + index), log_(std::move(log)), busFaults_(scenario.seed + index), watch_(log_) {
  // Served first: the stream's listener makes the log worth writing.
  if (services.server) {
    served_ = std::make_unique<ServedBoard>(*services.server, cell_, scenario, *services.options, log_,
                                            *services.callbackErrors);
  }
  if (scenario.chip == ChipKind::registers) {
    chip_ = Kiv::make<RegisterChip>(scenario);
  } else {
    // The model's LED changes become "led" lines, and reach the run's observer.
    chip_ = Kiv::make<Model::ModelChip>(powerOn(scenario, index),
                                        [this](std::string const& name, bool red, bool green) {
                                          log_.led(name, red, green);
                                          // Tested at each change, so an observer set after
                                          // construction still receives the later ones.
                                          if (ledObserver_) ledObserver_(name, red, green);
                                        });
  }
  Kiv::Ptr<Fru::HamImpl> hamImpl = chip_;
  for (auto const& rule : scenario.busFaults) busFaults_.ruleIs(rule);
  bool const faulty = hasBusFaults(scenario);
  // The layer is also needed with the log disabled when the scenario has bus faults, since it
  // carries them out. Whether the log is enabled is decided here once, which is why the served
  // board has to exist by now.
  if (log_.enabled() || faulty) hamImpl = Kiv::make<LoggedHam>(chip_, log_, faulty ? &busFaults_ : nullptr);
  // Outermost, so an access that a bus fault stops below is still counted.
  if (served_) hamImpl = served_->counted(hamImpl);
  entityManager_ = Kiv::make<Velko::EntityManager>();
  // Set before the board and the agent receive the manager, so that their mounts can be logged.
  entityManager_->mountObserverIs([this](Velko::MountRecord const& m) { logMount(m); });
  board_ = std::make_unique<Board>(scenario, cell_, entityManager_, hamImpl, chip_, log_, watch_);
  board_->busFaultsIs(&busFaults_);
  timeline_ =
      std::make_unique<Timeline>(scenario.events, [this, observer = std::move(observer)](Event const& e) {
        ++applied_;
        if (observer) observer(e, *board_);
        board_->apply(e);
      });
  if (served_) served_->boardIs(*board_, *chip_, watch_);
  if (services.stateDb) mirror(services.stateDb);
}

void BoardRun::mirror(Kiv::Ptr<StateDb::RedisLink> const& link) {
  stateDb_ = std::make_unique<StateDb::RedisBoard>(link, entityManager_, cell_);
  stateDb_->refusalHandlerIs([this](std::string const& m) {
    {
      // The block ends the line's life here: its destructor writes the closing brace and hands the
      // text to a listener before the message goes to standard error.
      EventLog::Line line = log_.line("error");
      line.bytesKey("msg", m);
      line["via"] = "redis";
    }
    std::cerr << "sb820-sim: " << m << '\n';
  });
  stateDb_->appliedHandlerIs(
      [this](std::string const& key, std::string const& field, std::string const& value) {
        if (!log_.enabled()) return;
        EventLog::Line line = log_.line("stateDb");
        line["key"] = key;
        line["field"] = field;
        line["value"] = value;
        line["via"] = "redis";
      });
  // Started after both handlers are in place, so that what happens during the start is reported
  // too.
  stateDb_->start();
}

void BoardRun::start(AgentBase::AgentRunner const& runner, char const* agentType) {
  agent_ = runner.createAgent(agentType, "agent");
  runner.start(agent_, static_cast<U16>(cell_), entityManager_);
}

void BoardRun::finish() {
  if (stateDb_) stateDb_->finish();
  if (served_) served_->endIs();
}

void BoardRun::logMount(Velko::MountRecord const& m) {
  if (!log_.enabled()) return;
  EventLog::Line line = log_.line("mount");
  line["path"] = m.path.str();
  line["type"] = m.typeName.str();
  line["mode"] = m.mode.str();
  line["filtered"] = m.filtered;
  if (m.filterType) {
    // The key is written in both branches, so a reader finds filterType on unfiltered mounts as
    // well.
    line["filterType"] = *m.filterType;
  } else {
    line["filterType"] = nullptr;
  }
}

}  // namespace Sim
