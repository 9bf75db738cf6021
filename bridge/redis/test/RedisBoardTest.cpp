// The Redis mirror of a board against a real redis-server: state out and
// read back by a second client, configuration in, bad values refused, the
// server killed and restarted mid-run, and two cells on one server.
#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "bridge/redis/BoardKeys.h"
#include "bridge/redis/RedisBoard.h"
#include "bridge/redis/test/BoardRecords.h"
#include "bridge/redis/test/RedisServer.h"

namespace StateDbTest {
namespace {

class RedisBoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Kiv::activityManagerIs(Kiv::make<Kiv::ActivityManager>(Kiv::ActivityManager::TimeMode::realTime));
  }
  void TearDown() override { Kiv::activityManagerIs(nullptr); }

  Ptr<StateDb::RedisLink> link() {
    return StateDb::RedisLink::connect(StateDb::parseRedisAddress(server.address()));
  }

  RedisServer server;
  Client client{server.socket()};
};

TEST_F(RedisBoardTest, StatusGoesOutAsHashesWithTimestampAndExpiry) {
  Records records(7);
  auto l = link();
  StateDb::RedisBoard board(l, records.entities, 7);
  board.start();
  records.fan->speedIs(Environment::FanSpeed(42.5));
  records.fan->hwStatusIs(Environment::Cooling::FanStatus::hwStatusWorking);
  records.sensor->maxTemperatureIs(Units::Celsius(std::numeric_limits<double>::quiet_NaN()));
  ASSERT_TRUE(runUntil([&] { return client.hash("SB820_FAN_STATE|7|1")["speed"] == "42.5"; }));
  auto fan = client.hash("SB820_FAN_STATE|7|1");
  EXPECT_EQ(fan["hwStatus"], "1");
  EXPECT_FALSE(fan["timestamp"].empty());
  auto sensor = client.hash("SB820_TEMP_STATE|7|0");
  EXPECT_EQ(sensor["temperature"], "-inf");
  EXPECT_EQ(sensor["maxTemperature"], "nan");
  EXPECT_EQ(client.hash("SB820_MODE_CONFIG|7")["opMode"], "normalMode");
  EXPECT_EQ(client.hash("SB820_LED_CONFIG|7|status")["flashPeriod"], "0");
  long long const ttl = client.integer({"TTL", "SB820_FAN_STATE|7|1"});
  EXPECT_GT(ttl, 0);
  EXPECT_LE(ttl, StateDb::kStateExpirySeconds);
  EXPECT_EQ(client.integer({"TTL", "SB820_FAN_CONFIG|7|1"}), -1);  // configuration never expires

  // Only what changed: one more speed is one more write, for that hash only.
  U64 const writes = board.hashWrites();
  records.fan->speedIs(Environment::FanSpeed(43));
  records.fan->speedIs(Environment::FanSpeed(44));  // the same pass: one write
  ASSERT_TRUE(runUntil([&] { return client.hash("SB820_FAN_STATE|7|1")["speed"] == "44"; }));
  EXPECT_EQ(board.hashWrites(), writes + 1);
}

TEST_F(RedisBoardTest, KeysPresentAtStartWinAndMissingOnesAreWritten) {
  client.hset("SB820_FAN_CONFIG|7|1", "speed", "33");
  client.hset("SB820_MODE_CONFIG|7", "opMode", "diagsMode");
  Records records(7);
  auto l = link();
  StateDb::RedisBoard board(l, records.entities, 7);
  board.start();
  EXPECT_EQ(records.request->speed(), 33);
  EXPECT_EQ(records.config->opMode(), 1u);
  ASSERT_TRUE(runUntil([&] { return !client.hash("SB820_TEMP_CONFIG|7|0").empty(); }));
  EXPECT_EQ(client.hash("SB820_TEMP_CONFIG|7|0")["offset"], "0");
}

// A client's change reaches the record within a pass or so; a bad one is
// refused with one message naming key, field and value, the record keeps its
// value and the server gets it back.
TEST_F(RedisBoardTest, ClientChangesAreValidatedLikeScenarioEvents) {
  Records records(7);
  auto l = link();
  StateDb::RedisBoard board(l, records.entities, 7);
  std::vector<std::string> refusals;
  board.refusalHandlerIs([&](std::string const& m) { refusals.push_back(m); });
  board.start();
  client.hset("SB820_FAN_CONFIG|7|1", "speed", "70");
  ASSERT_TRUE(runUntil([&] { return records.request->speed() == 70; }));
  client.hset("SB820_LED_CONFIG|7|status", "redLit", "true");
  ASSERT_TRUE(runUntil([&] { return records.light->lightSetting().redLit; }));
  // One field of the light setting changes; the others keep what they had.
  client.hset("SB820_LED_CONFIG|7|status", "flashPeriod", "0.25");
  ASSERT_TRUE(runUntil([&] { return records.light->lightSetting().flashPeriod == 0.25; }));
  EXPECT_TRUE(records.light->lightSetting().redLit);
  EXPECT_FALSE(records.light->lightSetting().greenLit);
  client.hset("SB820_TEMP_CONFIG|7|0", "offset", "-2.5");
  ASSERT_TRUE(runUntil([&] { return records.diode->offset().value() == -2.5; }));

  struct Bad {
    std::string key, field, value, why;
  };
  std::string const huge(100000, '7');
  std::vector<Bad> const bad = {
      {"SB820_FAN_CONFIG|7|1", "speed", "fast", "must be a number from 0 to 100, not the string \"fast\""},
      {"SB820_FAN_CONFIG|7|1", "speed", "150", "must be a number from 0 to 100, not 150"},
      {"SB820_FAN_CONFIG|7|1", "speed", "nan", "must be a number from 0 to 100, not the string \"nan\""},
      {"SB820_FAN_CONFIG|7|1", "speed", " 60", "must be a number from 0 to 100, not the string \" 60\""},
      {"SB820_FAN_CONFIG|7|1", "speed", "\xf3 ", "must be a number from 0 to 100, not the string"},
      {"SB820_LED_CONFIG|7|status", "flashPeriod", "0.000001",
       "must be a number of seconds: 0 (steady light) or at least 0.01, not 1e-06"},
      {"SB820_FAN_CONFIG|7|1", "speed", huge, "longer than 64 characters"},
      {"SB820_FAN_CONFIG|7|1", "turbo", "1", "unknown field"},
      {"SB820_MODE_CONFIG|7", "opMode", "sleepMode", R"(must be "normalMode", "diagsMode" or an integer)"},
      {"SB820_LED_CONFIG|7|status", "greenLit", "1", "must be true or false, not 1"},
      {"SB820_LED_CONFIG|7|status", "flashPeriod", "soon", "not the string \"soon\""},
  };
  for (auto const& b : bad) {
    SCOPED_TRACE(b.field + "=" + b.value.substr(0, 20));
    refusals.clear();
    client.hset(b.key, b.field, b.value);
    ASSERT_TRUE(runUntil([&] { return !refusals.empty(); }));
    Kiv::activityManager()->runUntil(Kiv::now() + 0.05);  // no second report for the same value
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_NE(refusals[0].find(b.key), std::string::npos) << refusals[0];
    EXPECT_NE(refusals[0].find("\"" + b.field + "\""), std::string::npos) << refusals[0];
    EXPECT_NE(refusals[0].find(b.value.substr(0, 64)), std::string::npos) << refusals[0];
    EXPECT_NE(refusals[0].find(b.why), std::string::npos) << refusals[0];
    EXPECT_LT(refusals[0].size(), 400u);
    if (b.field != "turbo") {
      ASSERT_TRUE(
          runUntil([&] { return client.hash(b.key)[b.field] != b.value; }));  // the record's value is back
    }
  }
  EXPECT_EQ(records.request->speed(), 70);
  EXPECT_EQ(records.config->opMode(), 0u);
  EXPECT_FALSE(records.light->lightSetting().greenLit);
  EXPECT_EQ(records.light->lightSetting().flashPeriod, 0.25);

  // A configuration key naming nothing on the board: one refusal per key,
  // however often it is written.
  struct Unknown {
    std::string key, field, what;
  } const unknown[] = {{"SB820_FAN_CONFIG|7|99", "speed", "no fan taking requests"},
                       {"SB820_TEMP_CONFIG|7|5", "offset", "no sensor"},
                       {"SB820_LED_CONFIG|7|nosuch", "redLit", "no LED block"}};
  for (auto const& u : unknown) {
    SCOPED_TRACE(u.key);
    refusals.clear();
    client.hset(u.key, u.field, "1");
    ASSERT_TRUE(runUntil([&] { return !refusals.empty(); }));
    client.hset(u.key, u.field, "0");
    Kiv::activityManager()->runUntil(Kiv::now() + 0.05);
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(refusals[0],
              "state database: refused " + u.key + ": " + u.what + " of this board has this key");
  }
  EXPECT_EQ(records.request->speed(), 70);

  // A deleted configuration key comes back with the record's values.
  EXPECT_EQ(client.integer({"DEL", "SB820_FAN_CONFIG|7|1"}), 1);
  ASSERT_TRUE(runUntil([&] { return client.hash("SB820_FAN_CONFIG|7|1")["speed"] == "70"; }));
  EXPECT_EQ(records.request->speed(), 70);
}

// Every write of the board comes back to it as a notification, and it reads
// the key again. A copy read before the board's latest write must not undo
// that write: the server holds the latest, and no client changed anything.
TEST_F(RedisBoardTest, ACopyReadBeforeTheBoardsOwnLatestWriteChangesNothing) {
  Records records(7);
  auto l = link();
  StateDb::RedisBoard board(l, records.entities, 7);
  std::vector<std::string> applied;
  board.appliedHandlerIs([&](std::string const& key, std::string const& field, std::string const& value) {
    applied.push_back(key + " " + field + "=" + value);
  });
  board.start();
  // Each change is written at the end of a pass that first takes the
  // notification of the previous write (it has had time to arrive), so the
  // board reads the key just before it writes it again.
  for (int i = 1; i <= 50; ++i) {
    records.request->speedIs(i);
    records.config->opModeIs(i % 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    Kiv::activityManager()->runUntil(Kiv::now() + 0.001);
  }
  board.finish();
  EXPECT_EQ(applied, std::vector<std::string>{}) << "the board's own writes, taken back as a client's";
  EXPECT_EQ(records.request->speed(), 50);
  EXPECT_EQ(records.config->opMode(), 0u);
  EXPECT_EQ(client.hash("SB820_FAN_CONFIG|7|1")["speed"], "50");
  EXPECT_EQ(client.hash("SB820_MODE_CONFIG|7")["opMode"], "normalMode");
}

// A fan added just before the end: its request's key is read from the
// server first, and written once that copy is in, still before finish returns.
TEST_F(RedisBoardTest, AKeyAddedAtTheEndIsWrittenBeforeFinishReturns) {
  Records records(7);
  auto l = link();
  StateDb::RedisBoard board(l, records.entities, 7);
  board.start();
  auto request = Kiv::make<Environment::Cooling::FanConfig>("fan2");
  request->speedIs(65);
  auto fan = Kiv::make<Hardware::FanController::FanConfig>("fan2", Hardware::FanController::FanId(2));
  fan->envConfigIs(request);
  records.config->fanController()->fanConfigIs(fan);
  board.finish();
  EXPECT_EQ(client.hash("SB820_FAN_CONFIG|7|2")["speed"], "65");
}

// The connection drops while the server stays: a change a client makes
// meanwhile is taken after reconnecting. The server dies mid-run and comes
// back empty: the board goes on, and once reconnected writes its full
// current state, changes made meanwhile included.
TEST_F(RedisBoardTest, AfterTheServerIsRestartedTheFullStateIsWrittenAgain) {
  Records records(7);
  auto l = link();
  std::vector<std::string> linkChanges;  // "lost" or "restored", one per report
  l->linkHandlerIs([&](StateDb::LinkNews news, std::string const& m) {
    linkChanges.emplace_back(news == StateDb::LinkNews::notice ? "restored" : "lost");
    EXPECT_NE(m.find(server.socket()), std::string::npos) << m;
  });
  StateDb::RedisBoard board(l, records.entities, 7);
  board.start();
  EXPECT_EQ(client.integer({"CLIENT", "KILL", "TYPE", "normal"}), 1);
  EXPECT_EQ(client.integer({"CLIENT", "KILL", "TYPE", "pubsub"}), 1);
  client.hset("SB820_FAN_CONFIG|7|1", "speed", "60");
  ASSERT_TRUE(runUntil([&] { return records.request->speed() == 60; }));
  EXPECT_EQ(l->reconnectAttempts(), 1u);
  records.fan->speedIs(Environment::FanSpeed(10));
  ASSERT_TRUE(runUntil([&] { return client.hash("SB820_FAN_STATE|7|1")["speed"] == "10"; }));
  server.stop(SIGKILL);
  ASSERT_TRUE(runUntil([&] { return !l->isConnected(); }));
  records.fan->speedIs(Environment::FanSpeed(20));
  records.sensor->temperatureIs(Units::Celsius(31.5));
  Kiv::activityManager()->runUntil(Kiv::now() + 0.3);  // a few failed attempts
  server.start();
  Client fresh(server.socket());
  ASSERT_TRUE(runUntil([&] { return fresh.hash("SB820_FAN_STATE|7|1")["speed"] == "20"; }));
  ASSERT_TRUE(runUntil([&] { return !fresh.hash("SB820_FAN_CONFIG|7|1").empty(); }));
  EXPECT_EQ(fresh.hash("SB820_TEMP_STATE|7|0")["temperature"], "31.5");
  EXPECT_EQ(fresh.hash("SB820_FAN_CONFIG|7|1")["speed"], "60");
  EXPECT_GE(l->reconnectAttempts(), 2u);
  // And it listens again.
  fresh.hset("SB820_FAN_CONFIG|7|1", "speed", "80");
  ASSERT_TRUE(runUntil([&] { return records.request->speed() == 80; }));
  // Each outage is reported once when it starts and once when it ends,
  // however many attempts it took.
  EXPECT_EQ(linkChanges, (std::vector<std::string>{"lost", "restored", "lost", "restored"}));
}

TEST_F(RedisBoardTest, TwoCellsShareOneServerAndOneConnection) {
  Records one(1), two(2);
  auto l = link();
  StateDb::RedisBoard a(l, one.entities, 1), b(l, two.entities, 2);
  a.start();
  b.start();
  one.fan->speedIs(Environment::FanSpeed(11));
  two.fan->speedIs(Environment::FanSpeed(22));
  ASSERT_TRUE(runUntil([&] { return client.hash("SB820_FAN_STATE|2|1")["speed"] == "22"; }));
  EXPECT_EQ(client.hash("SB820_FAN_STATE|1|1")["speed"], "11");
  client.hset("SB820_FAN_CONFIG|2|1", "speed", "90");
  ASSERT_TRUE(runUntil([&] { return two.request->speed() == 90; }));
  EXPECT_EQ(one.request->speed(), 50);
}

TEST(RedisLinkTest, AnUnreachableServerAtStartIsAnError) {
  Kiv::activityManagerIs(Kiv::make<Kiv::ActivityManager>());
  try {
    StateDb::RedisLink::connect(StateDb::parseRedisAddress("unix:/nonexistent/redis.sock"));
    FAIL() << "connected to nothing";
  } catch (std::runtime_error const& e) {
    EXPECT_NE(std::string(e.what()).find("cannot reach the state database at unix:/nonexistent/redis.sock"),
              std::string::npos)
        << e.what();
  }
  Kiv::activityManagerIs(nullptr);
}

}  // namespace
}  // namespace StateDbTest
