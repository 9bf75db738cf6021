// The agent runner's --state-db on a Redis server: linked into the runner's
// executable only, so that libkiv.so stays free of hiredis.
#include <iostream>

#include "agentbase/OutsideStateDb.h"
#include "bridge/redis/OpenBoard.h"

namespace AgentBase {

namespace {
class RedisStateDb : public OutsideStateDb {
 public:
  explicit RedisStateDb(std::unique_ptr<StateDb::RedisBoard> board) : board_(std::move(board)) {}
  void finish() override { board_->finish(); }

 private:
  std::unique_ptr<StateDb::RedisBoard> board_;
};
}  // namespace

std::unique_ptr<OutsideStateDb> openOutsideStateDb(std::string const& address,
                                                   Kiv::Ptr<Velko::EntityManager> const& entities, U16 cell) {
  StateDb::parseRedisAddress(address);  // a malformed one is a usage error, before anything connects
  return std::make_unique<RedisStateDb>(StateDb::openRedisBoard(
      address, entities, cell, [](std::string const& m) { std::cerr << "sb820-agent-runner: " << m << '\n'; },
      {}, [](bool, std::string const& m) { std::cerr << "sb820-agent-runner: " << m << '\n'; }));
}

}  // namespace AgentBase
