#include "OpenBoard.h"

namespace StateDb {

std::unique_ptr<RedisBoard> openRedisBoard(std::string const& address, Kiv::Ptr<Velko::EntityManager> const& entities,
                                           unsigned cell, RedisBoard::RefusalHandler onRefusal,
                                           RedisBoard::AppliedHandler onApplied) {
  auto board = std::make_unique<RedisBoard>(RedisLink::connect(parseRedisAddress(address)), entities, cell);
  board->refusalHandlerIs(std::move(onRefusal));
  board->appliedHandlerIs(std::move(onApplied));
  board->start();
  return board;
}

}  // namespace StateDb
