// Sim::Board: the state-database side of a simulated board. It builds the
// records a scenario describes in a Velko::EntityManager, the way the
// platform's hardware and environment models would publish them, and applies
// the timeline's events to them.
#pragma once
#include <map>
#include <optional>
#include <string>

#include "environment/CoolingFanConfig.h"
#include "environment/CoolingStatus.h"
#include "environment/TemperatureDirs.h"
#include "hardware/Sb820Config.h"
#include "sim/BusFaults.h"
#include "sim/Chip.h"
#include "sim/EventLog.h"
#include "sim/StatusWatch.h"
#include "velko/EntityManager.h"

namespace Sim {

// Entities, by path:
//   hardware/cell/<cell>/sb820/config   Hardware::Sb820::Sb820Config with its ham
//                                       (Fru::Ham around the chip), opMode, the
//                                       fanController sub-entity (same ham) with
//                                       its fanConfig records, tempSensor and
//                                       ledBlock records
//   environment/cooling/status          Environment::Cooling::Status: FanStatus
//   environment/temperature/config      Environment::Temperature::Config: TempSensorConfig
//   environment/temperature/status      Environment::Temperature::Status: TempSensorStatus
// A fan's Environment::Cooling::FanConfig (its speed request) is reached only
// through its FanConfig record. envConfig / envStatus false leave the record's
// link empty. Records are named after what they describe ("fan3", "sensor0",
// an LED block by its name).
//
// Replacing a fan or sensor puts a new record under the same key and keeps
// the environment records already made for it. Removing a record takes it
// out of its collection only: its environment records stay in their
// directories, and the hardware stays on the board.
// Who asked for an action that came from outside the scenario (a steering
// request over HTTP): the way it came ("http", "https") and the client.
struct ActionSource {
  std::string via;
  std::string client;
};

class Board {
 public:
  // The scenario's board in the given cell (a rack runs one scenario in many cells).
  Board(Scenario const& scenario, unsigned cell, Kiv::Ptr<Velko::EntityManager> const& entityManager,
        Kiv::Ptr<Fru::HamImpl> const& hamImpl, Kiv::Ptr<Chip> chip, EventLog& log, StatusWatch& watch);

  // Its request reactors point back at it.
  Board(Board const&) = delete;
  Board& operator=(Board const&) = delete;

  static Kiv::String8 configPath(unsigned cell);

  // Logs the event as an "action" line, then applies it. A request from
  // outside names who sent it: its line ends with "via" and "client".
  void apply(Event const& event, std::optional<ActionSource> const& from = std::nullopt);

  Kiv::Ptr<Hardware::Sb820::Sb820Config> const& config() const { return config_; }
  // Where busFault events go (none: they are only logged).
  void busFaultsIs(BusFaults* faults) { busFaults_ = faults; }

  class RequestReactor;
  struct FanRecords {
    FanEntry entry;  // the current one (a removed fan keeps its last)
    Kiv::Ptr<Environment::Cooling::FanConfig> envConfig;
    Kiv::Ptr<Environment::Cooling::FanStatus> envStatus;
    // The percentage the agent's speed controller aims at: the request as
    // the agent applies it (agentTargetPercent), held while diagnostics
    // mode keeps requests from it; a new controller starts at full speed.
    double target = 100.0;
    // Keeps `target` following every change of the request, whoever makes
    // it (the timeline, the HTTP steering, the state database).
    Kiv::Ptr<RequestReactor> requestReactor;
  };
  struct SensorRecords {
    SensorEntry entry;  // the current one (a removed sensor keeps its last)
    Kiv::Ptr<Environment::Temperature::TempSensorConfig> envConfig;
    Kiv::Ptr<Environment::Temperature::TempSensorStatus> envStatus;
  };
  // Every fan and sensor the board has had, by id and input, with its entry
  // and its environment records (null where the scenario gave none).
  std::map<unsigned, FanRecords> const& fans() const { return fans_; }
  std::map<unsigned, SensorRecords> const& sensors() const { return sensors_; }

 private:
  void fanIs(FanEntry const& entry);
  void sensorIs(SensorEntry const& entry);
  void ledIs(LedEntry const& entry);
  void logAction(Event const& event, std::optional<ActionSource> const& from) const;
  // Outside diagnostics the agent applies a request as it changes, and every
  // fan's request when normal mode resumes.
  void targetFollowsRequest(FanRecords& records) const;
  // The fan's request record changed: a present fan's target follows it.
  void requestChanged(unsigned id);

  Kiv::Ptr<Chip> chip_;
  EventLog& log_;
  StatusWatch& watch_;
  Kiv::Ptr<Fru::Ham> ham_;
  Kiv::Ptr<Hardware::Sb820::Sb820Config> config_;
  Kiv::Ptr<Hardware::Sb820::FanController> fanController_;
  Kiv::Ptr<Environment::Cooling::Status> coolingStatus_;
  Kiv::Ptr<Environment::Temperature::Config> temperatureConfig_;
  Kiv::Ptr<Environment::Temperature::Status> temperatureStatus_;
  std::map<unsigned, FanRecords> fans_;
  std::map<unsigned, SensorRecords> sensors_;
  BusFaults* busFaults_ = nullptr;
};

// Observes one fan's request record for its Board.
class Board::RequestReactor : public Environment::Cooling::FanConfig::NotifieeConst {
 public:
  RequestReactor(Board& board, unsigned id) : board_(board), id_(id) {}
  void onSpeed() override { board_.requestChanged(id_); }

 private:
  Board& board_;
  unsigned id_;
};

}  // namespace Sim
