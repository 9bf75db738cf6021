#include "sim/BoardRun.h"

#include "sim/LoggedHam.h"
#include "sim/RegisterChip.h"
#include "sim/model/ModelChip.h"

namespace Sim {

BoardRun::BoardRun(Scenario const& scenario, unsigned index, EventLog log, EventObserver observer)
    : cell_(scenario.cell + index), log_(std::move(log)), watch_(log_) {
  if (scenario.chip == ChipKind::registers) {
    chip_ = Kiv::make<RegisterChip>(scenario);
  } else {
    chip_ = Kiv::make<Model::ModelChip>(scenario, log_, index);
  }
  Kiv::Ptr<Fru::HamImpl> hamImpl = chip_;
  if (log_.enabled()) hamImpl = Kiv::make<LoggedHam>(chip_, log_);
  entityManager_ = Kiv::make<Velko::EntityManager>();
  entityManager_->mountObserverIs([this](Velko::MountRecord const& m) { logMount(m); });
  board_ = std::make_unique<Board>(scenario, cell_, entityManager_, hamImpl, chip_, log_, watch_);
  timeline_ = std::make_unique<Timeline>(scenario.events, [this, observer = std::move(observer)](Event const& e) {
    ++applied_;
    if (observer) observer(e, *board_);
    board_->apply(e);
  });
}

void BoardRun::start(AgentBase::AgentRunner const& runner, char const* agentType) {
  agent_ = runner.createAgent(agentType, "agent");
  runner.start(agent_, static_cast<U16>(cell_), entityManager_);
}

void BoardRun::logMount(Velko::MountRecord const& m) {
  if (!log_.enabled()) return;
  EventLog::Line line = log_.line("mount");
  line["path"] = m.path.str();
  line["type"] = m.typeName.str();
  line["mode"] = m.mode.str();
  line["filtered"] = m.filtered;
  if (m.filterType) {
    line["filterType"] = *m.filterType;
  } else {
    line["filterType"] = nullptr;
  }
}

}  // namespace Sim
