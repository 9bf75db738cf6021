/*
 * Connects one link, builds one board on it and returns the board already started.
 */
#include "bridge/redis/OpenBoard.h"

namespace StateDb {

std::unique_ptr<RedisBoard> openRedisBoard(RedisAddress const& address,
                                           Kiv::Ptr<Velko::EntityManager> const& entities, unsigned cell,
                                           RedisBoard::RefusalHandler onRefusal,
                                           RedisBoard::AppliedHandler onApplied,
                                           RedisLink::LinkHandler onLink) {
  Kiv::Ptr<RedisLink> const link = RedisLink::connect(address);
  link->linkHandlerIs(std::move(onLink));
  auto board = std::make_unique<RedisBoard>(link, entities, cell);
  board->refusalHandlerIs(std::move(onRefusal));
  board->appliedHandlerIs(std::move(onApplied));
  // Starting comes last, so that the link's handler and both of the board's handlers are in place
  // before the board does any work.
  board->start();
  return board;
}

}  // namespace StateDb
