// StateDb::RedisLink: one process's connection to the state database's Redis
// server, shared by every board of the process that publishes there: two
// hiredis asynchronous connections served on the activity loop as descriptor
// reactors, one for pipelined commands and one for the keyspace
// notifications of the configuration keys. Thread: the activity thread only.
// The link must outlive its clients.
#pragma once
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "bridge/redis/RedisAddress.h"
#include "kiv/ActivityManager.h"
#include "kiv/Reactors.h"

struct redisAsyncContext;
struct redisReply;

namespace StateDb {

// Commands are pipelined: everything the boards queue during a pass leaves
// in one write at the pass's end. The keyspace notifications of the
// configuration keys reach the boards of the key's cell as keyChanged(key);
// the server is asked to publish hash and generic keyspace events
// (notify-keyspace-events gains "Khg"). Every heartbeat period the boards
// refresh the expiry of their state keys.
class RedisLink : public Kiv::PtrInterface {
 public:
  static constexpr double kHeartbeatPeriod = 10.0;  // seconds of the loop's clock

  class Client {
   public:
    virtual void connected() = 0;
    virtual void keyChanged(std::string const& key) = 0;
    virtual void passEnded() = 0;
    virtual void heartbeat() = 0;

   protected:
    ~Client() = default;
  };
  using ReplyHandler = std::function<void(redisReply const* reply)>;  // null reply: the connection was lost
  // Told once when a connection that stood is lost (restored false) and once
  // when it stands again (restored true), with a message naming the server.
  using LinkHandler = std::function<void(bool restored, std::string const& message)>;

  // Connects on the current activity manager; throws std::runtime_error
  // naming the address when the server cannot be reached or refuses: a run
  // must not start on a database it cannot see. A connection lost later (or
  // a server that has taken nothing while 8 MiB of commands piled up) is
  // retried with back-off (0.1 s doubling to 5 s, on the loop's clock); the
  // boards go on with their local records meanwhile, and each successful
  // connection tells them (connected(), once the subscription stands, so
  // that no change made while they read is missed) so that they read the
  // configuration and write their full state again.
  static Kiv::Ptr<RedisLink> connect(RedisAddress const& address, double timeoutSeconds = 2.0);

  RedisAddress const& address() const { return address_; }
  bool isConnected() const { return command_ != nullptr; }
  // A client of the given cell: it hears of the keys that carry that cell.
  void clientIs(Client* client, unsigned cell);
  void clientDel(Client* client);
  void linkHandlerIs(LinkHandler handler) { linkHandler_ = std::move(handler); }

  // Queues one command; false (and nothing queued) while disconnected.
  bool commandIs(std::vector<std::string> const& argv, ReplyHandler onReply = {});
  // Waits until the link listens for changes, sends what is queued and
  // waits for every reply, at most timeoutSeconds (blocking: for start-up
  // and the end of a run); false on a timeout or a lost connection.
  bool drain(double timeoutSeconds);

  // Figures: commands queued, and writes to the socket (one per pass that
  // queued anything, when the server keeps up).
  U64 commandsQueued() const { return commands_; }
  U64 socketWrites() const { return writes_; }
  U64 reconnectAttempts() const { return reconnects_; }

  ~RedisLink() override;

 private:
  class Socket;
  using Timer = Kiv::ClockReactor<RedisLink>;
  explicit RedisLink(RedisAddress address);
  void open();
  void lost();
  void closeContexts();
  redisAsyncContext* newContext(Kiv::Ptr<Socket>& socket);
  static void onConnect(redisAsyncContext const* context, int status);
  static void onDisconnect(redisAsyncContext const* context, int status);
  static void onReply(redisAsyncContext* context, void* reply, void* handler);
  static void onKeyspace(redisAsyncContext* context, void* reply, void* data);
  void retry();
  void beat();

  RedisAddress address_;
  Kiv::ActivityManager* manager_;
  redisAsyncContext* command_ = nullptr;
  redisAsyncContext* subscriber_ = nullptr;
  Kiv::Ptr<Socket> commandSocket_;
  Kiv::Ptr<Socket> subscriberSocket_;
  Kiv::Ptr<Timer> retryTimer_;
  Kiv::Ptr<Timer> heartbeatTimer_;
  double backOff_ = kFirstBackOff;
  static constexpr double kFirstBackOff = 0.1;
  static constexpr double kLastBackOff = 5.0;
  static constexpr std::size_t kMaxUnsent = 8u << 20;  // bytes of commands a silent server may hold up
  U64 passEndHook_ = 0;
  std::vector<Client*> clients_;
  std::unordered_multimap<std::string, Client*> byCell_;
  LinkHandler linkHandler_;
  bool lossReported_ = false;  // lost, and not yet listening again
  bool closing_ = false;
  bool subscribed_ = false;
  U64 commands_ = 0;
  U64 writes_ = 0;
  U64 reconnects_ = 0;
};

}  // namespace StateDb
