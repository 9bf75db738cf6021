// The state database's address as the command line writes it: every form
// read into its parts and printed back with the password masked, every
// mistake refused without showing the password, and the password file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "bridge/redis/RedisAddress.h"

namespace StateDbTest {
namespace {

using StateDb::parseRedisAddress;

TEST(RedisAddressTest, FormsAreReadAndPrintedWithThePasswordMasked) {
  struct Form {
    std::string text, host;
    int port;
    std::string socket, user, password;
    int db;
    std::string shown;
  } const forms[] = {
      {"redis://127.0.0.1:6400/3", "127.0.0.1", 6400, "", "", "", 3, "redis://127.0.0.1:6400/3"},
      {"redis://localhost", "localhost", 6379, "", "", "", 0, "redis://localhost:6379"},
      {"redis://[::1]:6380", "::1", 6380, "", "", "", 0, "redis://[::1]:6380"},
      {"redis://[::1]", "::1", 6379, "", "", "", 0, "redis://[::1]:6379"},
      {"redis://board:s3cr%40t:x@h:1/2", "h", 1, "", "board", "s3cr@t:x", 2, "redis://board:***@h:1/2"},
      {"redis://:legacy@h:1", "h", 1, "", "", "legacy", 0, "redis://:***@h:1"},
      {"redis://board@h:1", "h", 1, "", "board", "", 0, "redis://board@h:1"},
      {"unix:/run/r.sock", "", 6379, "/run/r.sock", "", "", 0, "unix:/run/r.sock"},
      {"unix:/run/r.sock?db=2&user=board", "", 6379, "/run/r.sock", "board", "", 2,
       "unix:/run/r.sock?db=2&user=board"},
  };
  for (auto const& f : forms) {
    SCOPED_TRACE(f.text);
    auto const a = parseRedisAddress(f.text);
    EXPECT_EQ(a.server.host, f.host);
    EXPECT_EQ(a.server.port, f.port);
    EXPECT_EQ(a.server.socketPath, f.socket);
    EXPECT_EQ(a.user, f.user);
    EXPECT_EQ(a.password, f.password);
    EXPECT_EQ(a.passwordInText, !f.password.empty());
    EXPECT_EQ(a.db, f.db);
    EXPECT_EQ(a.text(), f.shown);
    EXPECT_FALSE(a.isSentinel());
  }

  auto const s = parseRedisAddress("sentinel://board:pw@10.0.0.1,[::1]:26380,h:7/mymaster/4");
  ASSERT_EQ(s.sentinels.size(), 3u);
  EXPECT_EQ(s.sentinels[0], (StateDb::RedisEndpoint{"10.0.0.1", 26379, ""}));
  EXPECT_EQ(s.sentinels[1], (StateDb::RedisEndpoint{"::1", 26380, ""}));
  EXPECT_EQ(s.sentinels[2], (StateDb::RedisEndpoint{"h", 7, ""}));
  EXPECT_EQ(s.masterName, "mymaster");
  EXPECT_EQ(s.db, 4);
  EXPECT_EQ(s.password, "pw");
  EXPECT_EQ(s.text(), "sentinel://board:***@10.0.0.1:26379,[::1]:26380,h:7/mymaster/4");
}

TEST(RedisAddressTest, MistakesAreRefusedWithoutShowingThePassword) {
  for (char const* bad : {"redis://",           "redis://h:0",
                          "redis://h:99999",    "redis://h:1/x",
                          "redis://h:1/",       "unix:",
                          "http://h",           "h:1",
                          "redis://::1:6379",   "redis://[::1",
                          "redis://[::1]x",     "redis://u:@h",
                          "redis://@h",         "redis://u:p%4@h",
                          "unix:/s?db=x",       "unix:/s?password=hunter2",
                          "unix:/s?user=",      "sentinel://h:1",
                          "sentinel://h:1/",    "sentinel://h:1,/m",
                          "sentinel://h:1/m/x", "redis://u:hunter2@h:0"}) {
    SCOPED_TRACE(bad);
    try {
      parseRedisAddress(bad);
      ADD_FAILURE() << "taken";
    } catch (std::invalid_argument const& e) {
      std::string const message = e.what();
      EXPECT_EQ(message.find("hunter2"), std::string::npos) << message;
      EXPECT_NE(message.find("--state-db wants"), std::string::npos) << message;
    }
  }
}

class PasswordFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/sb820-password-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string file(std::string const& content) {
    std::string path = dir_ + "/password" + std::to_string(files_++);
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::string dir_;
  int files_ = 0;
};

TEST_F(PasswordFileTest, TheFileHoldsOneLineAndKeepsTheSecretOffTheCommandLine) {
  std::string const secret = "pw-" + std::to_string(getpid());
  for (std::string const& content : {secret, secret + "\n", secret + "\r\n"}) {
    std::vector<std::string> warnings;
    auto const a = StateDb::stateDbAddress("redis://board@h:1", file(content),
                                           [&](std::string const& w) { warnings.push_back(w); });
    EXPECT_EQ(a.password, secret);
    EXPECT_EQ(a.user, "board");
    EXPECT_EQ(a.text(), "redis://board:***@h:1");
    EXPECT_TRUE(warnings.empty());
  }
  struct Bad {
    std::string address, content, why;
  } const bad[] = {
      {"unix:/s", "", "is empty"},
      {"unix:/s", "\n", "is empty"},
      {"unix:/s", "a\nb", "more than one line"},
      {"unix:/s", std::string(5000, 'x'), "longer than 4096 bytes"},
      {"redis://u:inline@h", secret, "holds a password already"},
  };
  for (auto const& b : bad) {
    SCOPED_TRACE(b.why);
    try {
      StateDb::stateDbAddress(b.address, file(b.content));
      ADD_FAILURE() << "taken";
    } catch (std::invalid_argument const& e) {
      EXPECT_NE(std::string(e.what()).find(b.why), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find(secret), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(StateDb::stateDbAddress("unix:/s", dir_ + "/missing"), std::invalid_argument);
  // A user needs a password; one written in the address is taken, with a warning.
  EXPECT_THROW(StateDb::stateDbAddress("redis://board@h:1", ""), std::invalid_argument);
  std::vector<std::string> warnings;
  auto const inline_ = StateDb::stateDbAddress("redis://board:hunter2@h:1", "",
                                               [&](std::string const& w) { warnings.push_back(w); });
  EXPECT_EQ(inline_.password, "hunter2");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("process list"), std::string::npos);
  EXPECT_EQ(warnings[0].find("hunter2"), std::string::npos);
}

}  // namespace
}  // namespace StateDbTest
