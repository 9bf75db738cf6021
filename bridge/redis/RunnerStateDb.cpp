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

void say(std::string const& m) { std::cerr << "sb820-agent-runner: " << m << '\n'; }
}  // namespace

std::unique_ptr<OutsideStateDb> openOutsideStateDb(std::string const& address,
                                                   std::string const& passwordFile,
                                                   Kiv::Ptr<Velko::EntityManager> const& entities, U16 cell) {
  // A malformed address or an unreadable password file is a usage error, before anything connects.
  StateDb::RedisAddress const where =
      StateDb::stateDbAddress(address, passwordFile, [](std::string const& m) { say("warning: " + m); });
  return std::make_unique<RedisStateDb>(StateDb::openRedisBoard(
      where, entities, cell, say, {}, [](StateDb::LinkNews, std::string const& m) { say(m); }));
}

}  // namespace AgentBase
