// StateDb::RedisBoard: one board's records mirrored in the state database's
// Redis server, both ways: status and mode out, as hashes written at the end
// of each loop pass; requested speeds, offsets, light settings and the mode
// in, validated as scenario events are. Attached to one board (its
// Velko::EntityManager and its cell) and to a RedisLink, which several
// boards of one process may share.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bridge/redis/RedisLink.h"
#include "kiv/Entity.h"
#include "velko/EntityManager.h"

namespace StateDb {

// It finds the board's records under "hardware/cell/<cell>/sb820/config" and
// watches them with ordinary reactors:
//   out: each fan's and sensor's status record and the operational mode, as
//        hashes with one field per attribute (BoardKeys.h); a reactor only
//        marks its hash, and at the end of each loop pass the fields that
//        changed are written, pipelined, with a timestamp and an expiry;
//   in:  a fan's requested speed, a sensor's offset, an LED block's light
//        setting and the operational mode are read back when a client
//        changes their key (keyspace notifications) and applied on the
//        activity thread after the same validation a scenario event gets.
class RedisBoard final : private RedisLink::Client {
 public:
  using RefusalHandler = std::function<void(std::string const& message)>;
  using AppliedHandler =
      std::function<void(std::string const& key, std::string const& field, std::string const& value)>;

  RedisBoard(Kiv::Ptr<RedisLink> link, Kiv::Ptr<Velko::EntityManager> entities, unsigned cell);
  ~RedisBoard();
  RedisBoard(RedisBoard const&) = delete;
  RedisBoard& operator=(RedisBoard const&) = delete;

  // A refused value (not a number, out of range, an unknown field, a huge
  // string) changes nothing; the refusal handler gets one message naming key,
  // field and value, and a known field gets the record's value written back.
  // A client's change of a configuration key of the board's cell that names
  // nothing on the board (a fan, sensor or LED block it lacks) is refused the
  // same way, once per key.
  void refusalHandlerIs(RefusalHandler handler) { refusalHandler_ = std::move(handler); }
  // Told of every client value applied to a record.
  void appliedHandlerIs(AppliedHandler handler) { appliedHandler_ = std::move(handler); }
  // Takes the server's configuration (blocking, at most timeoutSeconds), so
  // that the agent starts with it; throws std::runtime_error when the server
  // does not answer.
  void start(double timeoutSeconds = 2.0);
  // At the end of a run: writes what changed since the last pass and waits
  // for the server to take it (blocking, at most timeoutSeconds).
  void finish(double timeoutSeconds = 2.0);

  unsigned cell() const { return cell_; }
  U64 hashWrites() const { return hashWrites_; }  // HSET commands sent
  U64 refusals() const { return refusals_; }

 private:
  using Fields = std::map<std::string, std::string>;
  struct Hash {
    bool state = false;
    std::function<Fields()> read;  // the records' text forms now
    // Configuration only: validates a client's value, throws a refusal text, applies.
    std::function<void(std::string const& field, std::string const& value)> apply;
    Fields written;                                     // what the server holds, as far as this board knows
    std::map<std::string, std::string> refusedUnknown;  // unknown fields already reported
    bool dirty = true;
    bool awaitingRead = false;  // configuration not written before the server's copy is read
    U64 writes = 0;             // commands sent that write fields of the key
    bool expiring = false;      // state: its expiry is set on the server
  };

  // After every (re)connection the configuration keys are read first (values
  // present win over the records, missing ones are written from the records)
  // and the full state is written again.
  void connected() override;
  void keyChanged(std::string const& key) override;
  void passEnded() override;
  void heartbeat() override;

  void resync();
  void watch(Kiv::Ptr<Kiv::Entity::NotifieeConst> const& reactor, Kiv::Ptr<Kiv::Entity const> const& record);
  void touched(std::string const& key);
  // The server's copy of a key, read after `writes` writes of this board to it.
  void readServerCopy(std::string const& key, U64 writes);
  void serverCopyIs(std::string const& key, Fields const& server, U64 writes);
  void refuse(std::string const& key, std::string const& field, std::string const& value,
              std::string const& why);
  void flush(std::string const& key, Hash& hash, std::string& timestamp);

  Kiv::Ptr<RedisLink> link_;
  Kiv::Ptr<Velko::EntityManager> entities_;
  unsigned cell_;
  RefusalHandler refusalHandler_;
  AppliedHandler appliedHandler_;
  std::map<std::string, Hash> hashes_;
  std::vector<Kiv::Ptr<Kiv::Entity::NotifieeConst>> reactors_;
  std::set<std::string> unknownKeysReported_;  // configuration keys naming nothing on the board
  bool structureChanged_ = true;
  U64 hashWrites_ = 0;
  U64 refusals_ = 0;
  // Replies may come after the board is gone (the link is shared): their
  // handlers hold this weakly.
  std::shared_ptr<RedisBoard*> self_ = std::make_shared<RedisBoard*>(this);
};

}  // namespace StateDb
