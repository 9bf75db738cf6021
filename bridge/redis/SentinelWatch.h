// StateDb::SentinelWatch: where Redis Sentinel says the state database's
// master is, and word when Sentinel moves it (a failover). Thread: the
// activity thread only; the watch must outlive nothing it was given.
//
// find() asks the Sentinels in turn, beginning with the last one that
// answered, with SENTINEL get-master-addr-by-name; a Sentinel that refuses,
// knows no such master, is unreachable or takes longer than the deadline is
// passed over. watch() keeps one Sentinel's +switch-master channel
// subscribed; when that connection is lost it subscribes again, one Sentinel
// further, after a pause. Each time the subscription stands, subscribed()
// is told, since a switch may have gone unheard meanwhile.
//
// Sentinels are asked without credentials; one that answers NOAUTH is given
// the state database's, as the data servers are.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bridge/redis/RedisAddress.h"
#include "bridge/redis/RedisConnection.h"
#include "kiv/Reactors.h"

namespace StateDb {

class SentinelWatch {
 public:
  using Found = std::function<void(std::optional<RedisEndpoint> const& master, std::string const& why)>;
  using Moved = std::function<void(RedisEndpoint const& master)>;

  // deadline: wall seconds one Sentinel may take to answer; resubscribe:
  // loop seconds between a lost subscription and the next attempt.
  SentinelWatch(RedisAddress const& address, std::size_t maxReplyBytes, double deadline, double resubscribe);
  ~SentinelWatch();
  SentinelWatch(SentinelWatch const&) = delete;
  SentinelWatch& operator=(SentinelWatch const&) = delete;

  // Asks for the master; found hears once: the address, or none and why.
  // A find already under way is given up.
  void find(Found found);
  bool finding() const { return query_ != nullptr; }
  // Gives up a find under way: its found hears nothing.
  void stopFinding();
  void watch(Moved moved, std::function<void()> subscribed);
  // Gives up a Sentinel that has not answered in time; the loop's timers
  // call it, and so does a wait outside the loop.
  void checkDeadlines();
  std::vector<RedisConnection*> connections() const;

 private:
  using Timer = Kiv::ClockReactor<SentinelWatch>;
  void askNext();
  void answer(std::size_t sentinel, redisReply const* reply);
  void passOver(std::size_t sentinel, std::string const& why);
  void noted(std::size_t sentinel, std::string const& why);
  void subscribe();
  void message(redisReply const* reply);
  void watchLost();
  void credentialsIn(RedisConnection& connection, std::size_t sentinel);

  RedisAddress address_;
  std::size_t maxReplyBytes_;
  double deadline_;
  double resubscribe_;
  std::vector<bool> needsCredentials_;
  std::size_t first_ = 0;  // the Sentinel asked first: the last one that answered
  Found found_;
  std::size_t tried_ = 0;
  std::size_t asking_ = 0;
  std::string why_;
  Kiv::Ptr<RedisConnection> query_;
  Moved moved_;
  std::function<void()> subscribed_;
  Kiv::Ptr<RedisConnection> subscription_;
  std::size_t watching_ = 0;
  Kiv::Ptr<Timer> resubscribeTimer_;
};

}  // namespace StateDb
