// The link against real redis-servers set up the ways operators set them
// up: passwords, ACL users, CONFIG disabled with notifications on or off, a
// database that does not exist, IPv6; a server that runs out of memory
// mid-run; a server frozen mid-run. A password is made for each run, and no
// message may show it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>

#include "bridge/redis/BoardKeys.h"
#include "bridge/redis/RedisBoard.h"
#include "bridge/redis/test/BoardRecords.h"
#include "bridge/redis/test/RedisServer.h"

namespace StateDbTest {
namespace {

bool hasIpv6Loopback() {
  int const s = socket(AF_INET6, SOCK_STREAM, 0);
  if (s < 0) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  bool const ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

std::string replaced(std::string text, std::map<std::string, std::string> const& words) {
  for (auto const& [word, value] : words) {
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + value.size()))
      text.replace(at, word.size(), value);
  }
  return text;
}

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Kiv::activityManagerIs(Kiv::make<Kiv::ActivityManager>(Kiv::ActivityManager::TimeMode::realTime));
  }
  void TearDown() override { Kiv::activityManagerIs(nullptr); }

  // Everything the link says, and whether any of it shows the password.
  void listen(Kiv::Ptr<StateDb::RedisLink> const& link) {
    link->linkHandlerIs([this](StateDb::LinkNews news, std::string const& m) {
      (news == StateDb::LinkNews::trouble ? troubles : notices).push_back(m);
      EXPECT_EQ(m.find(password), std::string::npos) << m;
    });
  }
  std::string const password = madePassword();
  std::vector<std::string> troubles, notices;
};

TEST_F(LinkTest, EachMisconfigurationGetsAWorkingLinkOrAMessageSayingWhatToMend) {
  struct Case {
    std::string name;
    std::vector<std::string> server;  // "{PW}" is the run's password
    std::string address;              // "{SOCKET}", "{PORT}" and "{PW}" are filled in
    std::string passwordFile;         // its content, "" for no file
    std::vector<std::string> auth;    // the test client's AUTH
    std::string failure;              // "" connects; else what the error says
  };
  std::vector<std::string> const aclUser = {"--user", "default", "off", "--user", "board",
                                            "on",     ">{PW}",   "~*",  "&*",     "+@all"};
  std::vector<std::string> const noConfig = {"--user", "default", "off", "--user", "board",   "on",
                                             ">{PW}",  "~*",      "&*",  "+@all",  "-@admin", "-config"};
  std::vector<Case> cases = {
      {"requirepass, the password from a file",
       {"--requirepass", "{PW}"},
       "unix:{SOCKET}",
       "{PW}",
       {"{PW}"},
       ""},
      {"requirepass, a wrong password",
       {"--requirepass", "{PW}"},
       "unix:{SOCKET}",
       "not-{PW}",
       {},
       "refused the credentials (AUTH): WRONGPASS"},
      {"requirepass, no password", {"--requirepass", "{PW}"}, "unix:{SOCKET}", "", {}, "NOAUTH"},
      {"an ACL user, the password in the address",
       aclUser,
       "redis://board:{PW}@127.0.0.1:{PORT}",
       "",
       {"board", "{PW}"},
       ""},
      {"an ACL user, the wrong user",
       aclUser,
       "redis://nobody@127.0.0.1:{PORT}",
       "{PW}",
       {},
       "refused the credentials (AUTH): WRONGPASS"},
      {"an ACL user without CONFIG, notifications on",
       [&] {
         auto a = noConfig;
         a.insert(a.end(), {"--notify-keyspace-events", "Khg"});
         return a;
       }(),
       "unix:{SOCKET}?user=board",
       "{PW}",
       {"board", "{PW}"},
       ""},
      {"an ACL user without CONFIG, notifications off",
       noConfig,
       "unix:{SOCKET}?user=board",
       "{PW}",
       {},
       "set notify-keyspace-events to Khg"},
      {"CONFIG renamed away, notifications on",
       {"--rename-command", "CONFIG", "", "--notify-keyspace-events", "KEA"},
       "unix:{SOCKET}",
       "",
       {},
       ""},
      {"CONFIG renamed away, no generic events",
       {"--rename-command", "CONFIG", "", "--notify-keyspace-events", "Kh"},
       "unix:{SOCKET}",
       "",
       {},
       "notify-keyspace-events lacks g"},
      {"CONFIG renamed away, notifications off",
       {"--rename-command", "CONFIG", ""},
       "unix:{SOCKET}",
       "",
       {},
       "notify-keyspace-events lacks K or h"},
      {"a database that does not exist", {}, "unix:{SOCKET}?db=99", "", {}, "refused SELECT 99: ERR"},
  };
  if (hasIpv6Loopback()) cases.push_back({"an IPv6 literal", {}, "redis://[::1]:{PORT}", "", {}, ""});

  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    troubles.clear();
    std::map<std::string, std::string> const pw = {{"{PW}", password}};
    std::vector<std::string> args;
    for (auto const& a : c.server) args.push_back(replaced(a, pw));
    bool const tcp = c.address.find("{PORT}") != std::string::npos;
    RedisServer server(args, tcp ? freePort() : 0);
    std::string const address = replaced(
        c.address,
        {{"{SOCKET}", server.socket()}, {"{PORT}", std::to_string(server.port())}, {"{PW}", password}});
    std::string file;
    if (!c.passwordFile.empty()) {
      file = server.dir() + "/password";
      std::ofstream(file) << replaced(c.passwordFile, pw) << '\n';
    }
    Kiv::Ptr<StateDb::RedisLink> link;
    try {
      link = StateDb::RedisLink::connect(StateDb::stateDbAddress(address, file));
    } catch (std::runtime_error const& e) {
      std::string const message = e.what();
      EXPECT_EQ(message.find(password), std::string::npos) << message;
      EXPECT_NE(message.find("the state database at " + StateDb::stateDbAddress(address, file).text()),
                std::string::npos)
          << message;
      EXPECT_NE(c.failure, "") << message;
      if (!c.failure.empty()) {
        EXPECT_NE(message.find(c.failure), std::string::npos) << message;
      }
      continue;
    }
    ASSERT_EQ(c.failure, "") << "connected";
    listen(link);
    // It works both ways: the board's state goes out, a client's request comes in.
    Records records(3);
    StateDb::RedisBoard board(link, records.entities, 3);
    board.start();
    std::vector<std::string> auth;
    for (auto const& a : c.auth) auth.push_back(replaced(a, pw));
    Client client(server.socket(), auth);
    records.fan->speedIs(Environment::FanSpeed(33));
    EXPECT_TRUE(runUntil([&] { return client.hash("SB820_FAN_STATE|3|1")["speed"] == "33"; }));
    client.hset("SB820_FAN_CONFIG|3|1", "speed", "77");
    EXPECT_TRUE(runUntil([&] { return records.request->speed() == 77; }));
    EXPECT_TRUE(troubles.empty()) << troubles.front();
  }
}

// Out of memory with noeviction: writes are refused, EXPIRE is not. The
// refusal is told once, counted, and the board's state keys are left to
// expire; once writes are taken again the full state goes out.
TEST_F(LinkTest, RefusedWritesAreToldOnceAndLeaveTheStateToExpire) {
  RedisServer server({"--maxmemory-policy", "noeviction"});
  Client client(server.socket());
  StateDb::RedisLinkTuning tuning;
  tuning.heartbeatPeriod = 0.2;
  auto const link = StateDb::RedisLink::connect(StateDb::parseRedisAddress(server.address()), tuning);
  listen(link);
  Records records(1);
  StateDb::RedisBoard board(link, records.entities, 1);
  board.start();
  records.fan->speedIs(Environment::FanSpeed(20));
  ASSERT_TRUE(runUntil([&] { return client.hash("SB820_FAN_STATE|1|1")["speed"] == "20"; }));

  EXPECT_EQ(client.text({"CONFIG", "SET", "maxmemory", "1"}), "OK");
  long long const ttlBefore = client.integer({"PTTL", "SB820_FAN_STATE|1|1"});
  for (int speed = 21; speed <= 25; ++speed) {  // refused, every one, over several heartbeats
    records.fan->speedIs(Environment::FanSpeed(speed));
    runFor(0.2);
  }
  ASSERT_TRUE(runUntil([&] { return link->writesRefused(); }));
  ASSERT_TRUE(runUntil([&] { return !troubles.empty(); }));
  EXPECT_EQ(troubles.size(), 1u) << troubles.back();
  EXPECT_NE(troubles[0].find("refused HSET: OOM"), std::string::npos) << troubles[0];
  EXPECT_NE(troubles[0].find("left to expire"), std::string::npos) << troubles[0];
  EXPECT_GE(link->figures().refusedWrites.at("OOM"), 5u);
  EXPECT_EQ(client.hash("SB820_FAN_STATE|1|1")["speed"], "20");
  // The expiry runs on: no heartbeat refreshed it.
  EXPECT_LT(client.integer({"PTTL", "SB820_FAN_STATE|1|1"}), ttlBefore - 800);

  EXPECT_EQ(client.text({"CONFIG", "SET", "maxmemory", "0"}), "OK");
  ASSERT_TRUE(runUntil([&] { return client.hash("SB820_FAN_STATE|1|1")["speed"] == "25"; }));
  ASSERT_TRUE(runUntil([&] { return !link->writesRefused(); }));
  EXPECT_EQ(notices, (std::vector<std::string>{"the state database at " + server.address() +
                                               " accepts writes again; writing the full state again"}));
  EXPECT_GT(client.integer({"PTTL", "SB820_FAN_STATE|1|1"}), ttlBefore - 200);
  EXPECT_EQ(troubles.size(), 1u);
}

// Frozen (SIGSTOP) as a hung server is: told after the deadline, the link
// rebuilt, attempts that connect to the frozen server given up the same
// way, and once it thaws the board is back in full.
TEST_F(LinkTest, AServerThatStopsAnsweringIsToldAfterTheDeadline) {
  RedisServer server;
  Client client(server.socket());
  StateDb::RedisLinkTuning tuning;
  tuning.answerDeadline = 0.3;
  tuning.checkPeriod = 0.05;
  tuning.lastBackOff = 0.2;
  auto const link = StateDb::RedisLink::connect(StateDb::parseRedisAddress(server.address()), tuning);
  listen(link);
  Records records(1);
  StateDb::RedisBoard board(link, records.entities, 1);
  board.start();

  server.pause();
  auto const frozen = std::chrono::steady_clock::now();
  ASSERT_TRUE(runUntil([&] { return !troubles.empty(); }));
  double const told = std::chrono::duration<double>(std::chrono::steady_clock::now() - frozen).count();
  EXPECT_GE(told, tuning.answerDeadline);
  EXPECT_NE(troubles[0].find("has not answered for 0.3 s"), std::string::npos) << troubles[0];
  records.fan->speedIs(Environment::FanSpeed(61));
  runFor(1.0);  // attempts meet a server that takes connections and answers nothing
  EXPECT_FALSE(link->isConnected());
  EXPECT_GE(link->reconnectAttempts(), 2u);
  EXPECT_EQ(troubles.size(), 1u) << "told once per outage";

  server.resume();
  ASSERT_TRUE(runUntil([&] { return client.hash("SB820_FAN_STATE|1|1")["speed"] == "61"; }));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("restored"), std::string::npos);
}

}  // namespace
}  // namespace StateDbTest
