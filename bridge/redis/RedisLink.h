// StateDb::RedisLink: one process's link to the state database's Redis
// server, shared by every board of the process that publishes there: two
// connections served on the activity loop as descriptor reactors, one for
// pipelined commands and one for the keyspace notifications of the
// configuration keys (RedisConnection), and, with Sentinel, a watch on
// where the master is (SentinelWatch). Thread: the activity thread only.
// The link must outlive its clients.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "bridge/redis/RedisAddress.h"
#include "bridge/redis/RedisConnection.h"
#include "kiv/ActivityManager.h"
#include "kiv/Reactors.h"

struct redisReply;

namespace StateDb {

class SentinelWatch;

// Every tuning figure of the link, in one place. Loop seconds run on the
// activity loop's clock (virtual in a simulated run); wall seconds are the
// server's own time, which a virtual clock does not shorten.
struct RedisLinkTuning {
  double heartbeatPeriod = 10.0;     // loop s: the boards refresh their state keys' expiry
  double firstBackOff = 0.1;         // loop s from a loss to the first attempt to connect again
  double lastBackOff = 5.0;          // loop s: the pause doubles with every failed attempt up to this
  double healthyAfter = 30.0;        // loop s a link must stand before its loss starts the pauses afresh
  double answerDeadline = 5.0;       // wall s a server may take to answer before the link is rebuilt
  double checkPeriod = 1.0;          // loop s between checks of that deadline (and PINGs while idle)
  double probeGrace = 0.5;           // wall s for a notification the probe asked for to come
  double sentinelDeadline = 1.0;     // wall s one Sentinel may take to name the master
  int replicaAckMilliseconds = 100;  // Sentinel: a WAIT for one replica holds the commands this long at most
  std::size_t maxReplyBytes = 1u << 20;   // a larger reply or message is refused and the link rebuilt
  std::size_t maxUnsentBytes = 8u << 20;  // commands a server that takes nothing may hold up
};

// What the link has to show for itself, for metrics.
struct RedisLinkFigures {
  bool connected = false;
  U64 reconnects = 0;                        // attempts to connect again after a loss
  std::map<std::string, U64> refusedWrites;  // by the refusal's first word: OOM, READONLY, NOPERM, ...
  U64 refusedReads = 0;
  std::size_t queuedBytes = 0;  // commands not yet written to the server
};

// What a link handler hears: a trouble (the connection lost, a refusal, a
// server that stopped answering) or a notice (a trouble over, the master
// moved).
enum class LinkNews { trouble, notice };

// Commands are pipelined: everything the boards queue during a pass leaves
// in one write at the pass's end. The keyspace notifications of the
// configuration keys reach the boards of the key's cell as keyChanged(key).
// The server is asked to publish hash and generic keyspace events
// (notify-keyspace-events gains "Khg"); a server that refuses CONFIG is
// used when a probe (a key of the link's own written and deleted while its
// notifications are listened for) shows that they are on already.
//
// The link tells the truth about the server: a refused write (an error
// reply to a command that changes data) is counted by kind and reported
// once per kind; while writes are refused (any kind but WRONGTYPE, which is
// one key's trouble) writesRefused() holds and the boards leave their state
// keys to expire, until a whole heartbeat period has passed with writes
// accepted and none refused: then the boards hear connected() and write
// everything again. A server that has not answered for answerDeadline wall
// seconds is reported and the link rebuilt; so is one that sends a reply
// above maxReplyBytes, or a reply nobody asked for.
class RedisLink : public Kiv::PtrInterface {
 public:
  class Client {
   public:
    // (Re)connected, or writes accepted again: read the configuration, write everything.
    virtual void connected() = 0;
    virtual void keyChanged(std::string const& key) = 0;
    virtual void passEnded() = 0;
    virtual void heartbeat() = 0;

   protected:
    ~Client() = default;
  };
  using ReplyHandler = RedisConnection::ReplyHandler;  // null reply: the connection was lost
  // Told once when a connection that stood is lost (and once when it stands
  // again), once per kind of refused write, and of the rest above, with a
  // message naming the server (its password never).
  using LinkHandler = std::function<void(LinkNews news, std::string const& message)>;

  // Connects on the current activity manager and waits (blocking, at most
  // timeoutSeconds of wall time) until the link stands: authenticated, the
  // database selected, notifications on, the subscription confirmed; with
  // Sentinel, the master found first. Throws std::runtime_error naming the
  // address and what the operator must mend: a run must not start on a
  // database it cannot see. A link lost later is rebuilt with back-off (a
  // pause of firstBackOff doubling to lastBackOff, which starts afresh only
  // after a link that stood for healthyAfter); the boards go on with their
  // local records meanwhile and hear connected() once it stands again.
  static Kiv::Ptr<RedisLink> connect(RedisAddress const& address, RedisLinkTuning const& tuning = {},
                                     double timeoutSeconds = 5.0);

  RedisAddress const& address() const { return address_; }
  RedisLinkTuning const& tuning() const { return tuning_; }
  // Where the link's commands go: the address's server, or the master Sentinel named.
  RedisEndpoint const& server() const { return endpoint_; }
  bool isConnected() const { return stage_ == Stage::ready; }
  // Writes are being refused: a board does not refresh its liveness then.
  bool writesRefused() const { return refusing_; }
  // With Sentinel, after the master changed: whether the last change seen
  // of this configuration key was never confirmed on a replica of the old
  // master (asynchronous replication may have lost it), so that the board's
  // record, not the new master's copy, holds. Told once per key and switch.
  bool staleAfterSwitch(std::string const& key) { return atRisk_.erase(key) > 0; }
  RedisLinkFigures figures() const;

  // A client of the given cell: it hears of the keys that carry that cell.
  void clientIs(Client* client, unsigned cell);
  void clientDel(Client* client);
  void linkHandlerIs(LinkHandler handler) { linkHandler_ = std::move(handler); }

  // Queues one command; false (and nothing queued) while the link does not stand.
  bool commandIs(std::vector<std::string> const& argv, ReplyHandler onReply = {});
  // Sends what is queued and waits for every reply, at most timeoutSeconds
  // (blocking: for start-up and the end of a run); false on a timeout or a
  // lost connection.
  bool drain(double timeoutSeconds);

  // Figures: commands queued, and writes to the socket (one per pass that
  // queued anything, when the server keeps up).
  U64 commandsQueued() const { return commands_; }
  U64 socketWrites() const;
  U64 reconnectAttempts() const { return reconnects_; }

  ~RedisLink() override;

 private:
  enum class Stage { down, finding, handshake, ready };
  using Timer = Kiv::ClockReactor<RedisLink>;
  RedisLink(RedisAddress address, RedisLinkTuning const& tuning);
  std::string where() const;
  void report(LinkNews news, std::string const& message);

  void open();
  void handshake();
  void credentialsIn(RedisConnection& connection);
  bool fatalReply(redisReply const* r, std::string const& command);
  void notificationsAsked(redisReply const* r);
  void probe(std::string const& why);
  void probeMessage(redisReply const* r);
  void probeJudged();
  void notificationsSettled();
  void keyspace(redisReply const* r);
  void ready();
  void fail(std::string const& message);
  void closeConnections();
  void moved(RedisEndpoint const& master);

  void retry();
  void beat();
  void check();
  void deadlines();
  void passEnd();
  void replied(std::string const& command, redisReply const* r);
  void confirmReplication();
  void pump(std::function<bool()> const& done, double timeoutSeconds);

  RedisAddress address_;
  RedisLinkTuning tuning_;
  RedisEndpoint endpoint_;
  std::optional<RedisEndpoint> lastReady_;  // the server of the link that last stood
  Kiv::ActivityManager* manager_;
  Stage stage_ = Stage::down;
  Kiv::Ptr<RedisConnection> command_;
  Kiv::Ptr<RedisConnection> subscriber_;
  std::unique_ptr<SentinelWatch> sentinel_;
  bool watching_ = false;
  Kiv::Ptr<Timer> retryTimer_;
  Kiv::Ptr<Timer> heartbeatTimer_;
  Kiv::Ptr<Timer> checkTimer_;
  double backOff_;
  std::optional<double> readySince_;  // loop time the link last stood from
  U64 passEndHook_ = 0;
  std::vector<Client*> clients_;
  std::unordered_multimap<std::string, Client*> byCell_;
  LinkHandler linkHandler_;
  bool starting_ = false;
  std::string startError_;
  bool lossReported_ = false;  // lost, and not yet standing again

  // The handshake of one connection's pair.
  bool subscribed_ = false;
  bool notificationsOn_ = false;
  std::string probeKey_;  // the link's own key: the probe, and the marker WAIT waits behind
  bool probing_ = false;
  bool probeSawHset_ = false;
  bool probeSawDel_ = false;
  std::optional<RedisConnection::SteadyTime> probeAnswered_;  // the probe's DEL was answered then
  std::string probeWhy_;
  std::optional<RedisConnection::SteadyTime> lastPing_;

  // Refused writes.
  bool refusing_ = false;
  bool refusedThisPeriod_ = false;
  bool acceptedThisPeriod_ = false;
  std::set<std::string> reportedKinds_;
  std::map<std::string, U64> refusedWrites_;
  U64 refusedReads_ = 0;

  // Sentinel: configuration keys touched since a replica last confirmed.
  U64 configSeq_ = 0;
  std::map<std::string, U64> unconfirmed_;
  std::set<std::string> atRisk_;
  bool configTouched_ = false;
  bool waiting_ = false;

  U64 commands_ = 0;
  U64 writes_ = 0;  // socket writes of connections gone
  U64 reconnects_ = 0;
};

}  // namespace StateDb
