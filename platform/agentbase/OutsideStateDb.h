// AgentBase::OutsideStateDb: the runner's seam to a copy of the state
// database outside the process (--state-db ADDRESS).
//
// The framework knows no server and links no client library: the runner's
// executable is linked with a bridge library that defines
// openOutsideStateDb. It attaches to the records of one cell before the agent
// starts; finish() hands the last changes over before the run ends.
#pragma once
#include <memory>
#include <string>

#include "kiv/Types.h"
#include "velko/EntityManager.h"

namespace AgentBase {

class OutsideStateDb {
 public:
  virtual ~OutsideStateDb() = default;
  virtual void finish() = 0;
};

// passwordFile ("" none) holds the database's password. Throws
// std::invalid_argument for a malformed address or an unreadable password
// file (a usage error) and std::runtime_error when the database cannot be
// reached.
std::unique_ptr<OutsideStateDb> openOutsideStateDb(std::string const& address,
                                                   std::string const& passwordFile,
                                                   Kiv::Ptr<Velko::EntityManager> const& entities, U16 cell);

}  // namespace AgentBase
