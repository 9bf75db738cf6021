// The link against a server that answers the handshake and then misbehaves
// (fake_redis.py): each misbehaviour is told once, as what it is, costs no
// more memory than the reply bound, and the link is rebuilt; a server that
// keeps failing right after each connection is tried ever less often.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "bridge/redis/RedisBoard.h"
#include "bridge/redis/test/BoardRecords.h"
#include "bridge/redis/test/RedisServer.h"

namespace StateDbTest {
namespace {

std::size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

class FakeServer {
 public:
  explicit FakeServer(std::string const& mode) : socket_(dir_.path() + "/fake.sock") {
    process_.start({"python3", SB820_FAKE_REDIS, mode, socket_},
                   [this] { return redisConnectUnix(socket_.c_str()); });
  }
  std::string address() const { return "unix:" + socket_; }

 private:
  TemporaryFolder dir_;
  std::string socket_;
  RedisProcess process_;
};

class MisbehaviourTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Kiv::activityManagerIs(Kiv::make<Kiv::ActivityManager>(Kiv::ActivityManager::TimeMode::realTime));
    tuning.answerDeadline = 0.3;
    tuning.checkPeriod = 0.05;
    tuning.firstBackOff = 0.05;
    tuning.lastBackOff = 0.4;
  }
  void TearDown() override { Kiv::activityManagerIs(nullptr); }

  Kiv::Ptr<StateDb::RedisLink> link(FakeServer const& server) {
    auto l = StateDb::RedisLink::connect(StateDb::parseRedisAddress(server.address()), tuning);
    l->linkHandlerIs([this](StateDb::LinkNews news, std::string const& m) {
      if (news == StateDb::LinkNews::trouble) troubles.push_back(m);
    });
    return l;
  }
  StateDb::RedisLinkTuning tuning;
  std::vector<std::string> troubles;
};

TEST_F(MisbehaviourTest, EachMisbehaviourIsToldAsWhatItIsAndTheLinkRebuilt) {
  struct Case {
    std::string mode, told;
  } const cases[] = {
      {"garbage", "Protocol error"},
      {"huge", "sent a reply of more than 1048576 bytes"},
      {"half", "has not answered for 0.3 s"},
      {"unasked", "sent a reply that nothing asked for"},
      {"badmessage", "sent a message of no subscription's shape"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.mode);
    troubles.clear();
    FakeServer server(c.mode);
    auto const l = link(server);
    std::size_t const before = residentBytes();
    Records records(2);
    StateDb::RedisBoard board(l, records.entities, 2);  // its first reads meet the misbehaviour
    ASSERT_TRUE(runUntil([&] { return !troubles.empty(); }));
    EXPECT_NE(troubles[0].find(c.told), std::string::npos) << troubles[0];
    EXPECT_NE(troubles[0].find("the state database at " + server.address()), std::string::npos)
        << troubles[0];
    EXPECT_LT(residentBytes(), before + (32u << 20)) << "a huge reply is never buffered whole";
    EXPECT_TRUE(runUntil([&] { return l->reconnectAttempts() >= 1; }));
  }
}

// Each connection stands, and falls at the board's first command. Without
// the rule that only a link that stood for a while starts the pauses
// afresh, it would be tried every firstBackOff (60 times in 3 s).
TEST_F(MisbehaviourTest, AServerThatFailsRightAfterEachConnectionIsTriedEverLessOften) {
  FakeServer server("flap");
  auto const l = link(server);
  std::vector<std::string> notices;
  Records records(2);
  StateDb::RedisBoard board(l, records.entities, 2);
  runFor(3.0);
  U64 const attempts = l->reconnectAttempts();
  // 0.05 + 0.1 + 0.2 + 0.4 s, then one every 0.4 s: 10 in 3 s at most.
  EXPECT_GE(attempts, 3u);
  EXPECT_LE(attempts, 10u);
  EXPECT_LE(troubles.size(), attempts + 1);
}

}  // namespace
}  // namespace StateDbTest
