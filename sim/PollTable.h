// Sim::PollTable: the table sb820-sim writes with --csv FILE, one row per
// poll time, for spreadsheets and scripts that follow what the agent and the
// board did.
#pragma once
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "kiv/Clock.h"
#include "sim/Board.h"
#include "sim/Chip.h"
#include "sim/StatusWatch.h"

namespace Sim {

// One row per poll time: every simulated time at which the agent published a
// fan's or a sensor's status, taken once everything due at that time has run
// (the poll's PWM write included). Columns, after the time "t" in seconds:
// per fan (every fan the scenario ever has, by id) its request and the
// agent's target in percent, its group's PWM duty in percent, the rotor's rpm
// (model chip), and the speed in percent and the health the agent published;
// per sensor (by input) the board's temperature (model chip), and the
// temperature and health the agent published; per LED block (in order of
// appearance) what its pins show: dark, red, green or red+green. A cell is
// empty where there is nothing to show (a fan not yet added, a register chip's
// rotor, a speed not yet published). Health is the number the agent wrote (0
// while it has written none). The columns are the CSV columns of
// published/BoardFields.h.
//
// The row is taken by a clock reactor armed at the time of the first status
// call of a time: armed last, it fires after every expiry already due then.
class PollTable {
 public:
  // Opens path and writes the heading; throws std::runtime_error saying why
  // the file cannot be written. Needs the run's activity manager.
  PollTable(std::string const& path, Scenario const& scenario, Board const& board, Chip& chip,
            StatusWatch const& watch);
  ~PollTable();
  PollTable(PollTable const&) = delete;
  PollTable& operator=(PollTable const&) = delete;

  // A status was published now.
  void statusPublished();
  // Writes the row of a time the run stopped in and flushes; false when the
  // file could not be written.
  bool finish();

 private:
  class Sampler : public Kiv::Clock::NotifieeConst {
   public:
    explicit Sampler(PollTable& table) : table_(&table) {}
    void onTime() override {
      if (table_) table_->row();
    }
    void tableIs(PollTable* table) { table_ = table; }

   private:
    PollTable* table_;
  };

  void row();

  std::string path_;
  std::ofstream out_;
  Board const& board_;
  Chip& chip_;
  StatusWatch const& watch_;
  std::vector<unsigned> fans_;
  std::vector<unsigned> sensors_;
  std::vector<std::string> leds_;
  std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> pins_;  // red, green: the latest block's
  std::string line_;                                                     // the row being written, reused
  Kiv::Ptr<Sampler> sampler_;
  bool pending_ = false;
};

}  // namespace Sim
