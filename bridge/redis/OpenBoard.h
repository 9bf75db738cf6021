// StateDb::openRedisBoard: what a host's --state-db option does for one
// board: connect to the address (stateDbAddress has read it), on a link of
// its own, attach the board and take the server's configuration before the
// agent starts.
//
// A host with several boards in one process connects one RedisLink and
// attaches one RedisBoard per board to it instead, so that all boards'
// writes of a pass leave in one pipelined write.
#pragma once
#include <memory>
#include <string>

#include "bridge/redis/RedisBoard.h"

namespace StateDb {

// onLink hears of the connection lost and restored during the run, and of
// refused writes. Throws std::runtime_error when the server cannot be
// reached, refuses the agent or does not answer.
std::unique_ptr<RedisBoard> openRedisBoard(RedisAddress const& address,
                                           Kiv::Ptr<Velko::EntityManager> const& entities, unsigned cell,
                                           RedisBoard::RefusalHandler onRefusal,
                                           RedisBoard::AppliedHandler onApplied = {},
                                           RedisLink::LinkHandler onLink = {});

}  // namespace StateDb
