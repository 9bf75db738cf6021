// Sim::BoardRun: one board of a run, everything that is its own (chip,
// records, status watch, timeline, agent) and what the run attaches to it (a
// face on the HTTP server, a mirror on the Redis server). A single-board run
// has one; a rack has one per cell, all on the process's one activity loop.
#pragma once
#include <functional>
#include <memory>

#include "agentbase/AgentRunner.h"
#include "bridge/redis/RedisBoard.h"
#include "sim/Board.h"
#include "sim/BusFaults.h"
#include "sim/Chip.h"
#include "sim/EventLog.h"
#include "sim/ServedBoard.h"
#include "sim/StatusWatch.h"
#include "sim/Timeline.h"

namespace Sim {

// Construction builds the chip, the records and the timeline (armed before
// any agent exists, so that events come first among expiries due at one
// time), serves the board and takes the Redis server's configuration;
// start() creates the agent by type name and starts it in the board's cell.
// The board's log lines carry its cell when it is one of a rack.
class BoardRun {
 public:
  // Told of every scenario event just before the board applies it.
  using EventObserver = std::function<void(Event const&, Board const&)>;
  // Told of every change of what an LED block shows (the model chip's), after its log line.
  using LedObserver = std::function<void(std::string const& name, bool red, bool green)>;

  // What the run attaches every board to; each may be absent.
  struct Services {
    Http::BoardServer* server = nullptr;
    Kiv::Ptr<StateDb::RedisLink> stateDb;
    RunOptions const* options = nullptr;            // with a server
    unsigned long const* callbackErrors = nullptr;  // with a server: the loop's count
  };

  // Board index of the scenario's rack (0 for a single board), in cell
  // scenario.cell + index; its tach noise and bus faults draw from the
  // scenario's seed + index. Throws std::runtime_error when the Redis server
  // does not give the board its configuration.
  BoardRun(Scenario const& scenario, unsigned index, EventLog log, Services const& services,
           EventObserver observer = nullptr);
  BoardRun(BoardRun const&) = delete;
  BoardRun& operator=(BoardRun const&) = delete;

  // Creates and starts the agent; throws what the runner throws.
  void start(AgentBase::AgentRunner const& runner, char const* agentType);
  // The run is over: the mirror's last writes and the server's last snapshot.
  void finish();

  unsigned cell() const { return cell_; }
  Board const& board() const { return *board_; }
  Chip& chip() const { return *chip_; }
  StatusWatch& watch() { return watch_; }
  StatusWatch const& watch() const { return watch_; }
  std::size_t applied() const { return applied_; }
  BusFaults const& busFaults() const { return busFaults_; }
  void ledObserverIs(LedObserver observer) { ledObserver_ = std::move(observer); }

 private:
  void logMount(Velko::MountRecord const& m);
  void mirror(Kiv::Ptr<StateDb::RedisLink> const& link);

  unsigned const cell_;
  EventLog log_;
  BusFaults busFaults_;
  std::unique_ptr<ServedBoard> served_;
  LedObserver ledObserver_;  // before the chip: it outlives every LED change the chip reports
  Kiv::Ptr<Chip> chip_;
  Kiv::Ptr<Velko::EntityManager> entityManager_;
  StatusWatch watch_;
  std::unique_ptr<Board> board_;
  std::unique_ptr<Timeline> timeline_;
  std::unique_ptr<StateDb::RedisBoard> stateDb_;
  Kiv::Ptr<AgentBase::CAgent> agent_;
  std::size_t applied_ = 0;
};

}  // namespace Sim
