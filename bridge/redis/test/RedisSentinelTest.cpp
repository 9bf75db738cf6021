// A board on a state database that fails over: a real master, a replica
// and three Sentinels on loopback, the master killed mid-run. The board
// follows Sentinel to the new master, writes its full state there, and a
// configuration change the old master acknowledged but never replicated
// (the replica was frozen and cut off at that moment) is not lost: the
// board's record of it is written to the new master.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>

#include "bridge/redis/RedisBoard.h"
#include "bridge/redis/test/BoardRecords.h"
#include "bridge/redis/test/RedisServer.h"

namespace StateDbTest {
namespace {

constexpr char const* kMaster = "sb820";

class Sentinel {
 public:
  explicit Sentinel(int masterPort) : port_(freePort()) {
    std::string const config = dir_.path() + "/sentinel.conf";
    std::ofstream(config) << "port " << port_ << "\nbind 127.0.0.1\ndir " << dir_.path() << "\nlogfile "
                          << dir_.path() << "/sentinel.log\n"
                          << "sentinel monitor " << kMaster << " 127.0.0.1 " << masterPort << " 2\n"
                          << "sentinel down-after-milliseconds " << kMaster << " 400\n"
                          << "sentinel failover-timeout " << kMaster << " 3000\n";
    process_.start({"redis-sentinel", config}, [this] { return redisConnect("127.0.0.1", port_); });
  }
  int port() const { return port_; }

 private:
  TemporaryFolder dir_;
  int port_;
  RedisProcess process_;
};

double secondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

TEST(RedisSentinelTest, TheBoardFollowsAFailoverAndLosesNothing) {
  RedisServer master({}, freePort());
  RedisServer replica({"--replicaof", "127.0.0.1", std::to_string(master.port())}, freePort());
  Sentinel const sentinels[] = {Sentinel(master.port()), Sentinel(master.port()), Sentinel(master.port())};
  // Every Sentinel must know the replica and the two others before a failover can be agreed.
  for (auto const& s : sentinels) {
    Client sentinel(s.port());
    auto const known = [&] {
      auto m = sentinel.pairs({"SENTINEL", "MASTER", kMaster});
      return m["num-slaves"] == "1" && m["num-other-sentinels"] == "2";
    };
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!known() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(known()) << "the Sentinels did not find each other and the replica";
  }

  Kiv::activityManagerIs(Kiv::make<Kiv::ActivityManager>(Kiv::ActivityManager::TimeMode::realTime));
  std::string address = "sentinel://";
  for (auto const& s : sentinels) address += "127.0.0.1:" + std::to_string(s.port()) + ",";
  address.back() = '/';
  address += kMaster;
  Kiv::Ptr<StateDb::RedisLink> link = StateDb::RedisLink::connect(StateDb::parseRedisAddress(address));
  std::vector<std::string> troubles, notices;
  link->linkHandlerIs([&](StateDb::LinkNews news, std::string const& m) {
    (news == StateDb::LinkNews::trouble ? troubles : notices).push_back(m);
  });
  EXPECT_EQ(link->server().port, master.port());
  {
    Records records(5);
    StateDb::RedisBoard board(link, records.entities, 5);
    board.start();
    Client onMaster(master.port());
    Client onReplica(replica.port());
    records.fan->speedIs(Environment::FanSpeed(33));
    ASSERT_TRUE(runUntil([&] { return onReplica.hash("SB820_FAN_STATE|5|1")["speed"] == "33"; }));

    // The replica frozen and cut off: what the master acknowledges now reaches no replica.
    replica.pause();
    ASSERT_EQ(onMaster.integer({"CLIENT", "KILL", "TYPE", "replica"}), 1);
    onMaster.hset("SB820_FAN_CONFIG|5|1", "speed", "70");
    ASSERT_TRUE(runUntil([&] { return records.request->speed() == 70; }));
    runFor(0.15);  // the board's WAIT for a replica runs out
    master.stop(SIGKILL);
    replica.resume();
    auto const killed = std::chrono::steady_clock::now();
    records.fan->speedIs(Environment::FanSpeed(44));

    // Sentinel closes the clients of the replica it promotes: each look is a new connection.
    auto const onNewMaster = [&](std::string const& key) { return Client(replica.port()).hash(key); };
    ASSERT_TRUE(runUntil([&] { return onNewMaster("SB820_FAN_STATE|5|1")["speed"] == "44"; }, 30));
    double const failover = secondsSince(killed);
    std::cout << "[ figure   ] board writing to the new master " << failover
              << " s after the old one was killed\n";
    ::testing::Test::RecordProperty("failover_seconds", std::to_string(failover));
    EXPECT_EQ(link->server().port, replica.port());

    // Nothing of the state lost, the unreplicated change written again, the new master listened to.
    ASSERT_TRUE(runUntil([&] { return onNewMaster("SB820_FAN_CONFIG|5|1")["speed"] == "70"; }));
    EXPECT_EQ(records.request->speed(), 70);
    for (std::string const key : {"SB820_TEMP_STATE|5|0", "SB820_BOARD_STATE|5", "SB820_LED_CONFIG|5|status"})
      EXPECT_FALSE(onNewMaster(key).empty()) << key;
    Client(replica.port()).hset("SB820_FAN_CONFIG|5|1", "speed", "80");
    ASSERT_TRUE(runUntil([&] { return records.request->speed() == 80; }));
  }
  ASSERT_EQ(troubles.size(), 1u) << "told once per outage";
  EXPECT_NE(troubles[0].find("lost the connection"), std::string::npos) << troubles[0];
  std::string const moved = "to 127.0.0.1:" + std::to_string(replica.port()) + "; following it";
  EXPECT_TRUE(std::any_of(notices.begin(), notices.end(), [&](auto const& n) {
    return n.find(moved) != n.npos;
  })) << (notices.empty() ? "no notice" : notices.back());
  link = nullptr;  // before the loop it runs on
  Kiv::activityManagerIs(nullptr);
}

}  // namespace
}  // namespace StateDbTest
