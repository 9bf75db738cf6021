// --serve's address: loopback unless given, IPv6 in brackets, ports 0 to
// 65535; anything else is refused (the command line turns that into exit 2).
#include <gtest/gtest.h>

#include "bridge/http/ServeCommandLine.h"

namespace {

TEST(ServeAddress, AcceptedFormsAndRefusedOnes) {
  struct Case {
    char const* text;
    char const* host;  // null: refused
    int port;
  };
  Case const cases[] = {
      {"8820", "127.0.0.1", 8820},
      {"0", "127.0.0.1", 0},
      {"0.0.0.0:8820", "0.0.0.0", 8820},
      {"[::1]:9000", "::1", 9000},
      {"localhost:65535", "localhost", 65535},
      {"65536", nullptr, 0},
      {"8820x", nullptr, 0},
      {":8820", nullptr, 0},
      {"host:", nullptr, 0},
      {"[::1]", nullptr, 0},
      {"::1:8820", nullptr, 0},
      {"a b:1", nullptr, 0},
      {"", nullptr, 0},
      {"-1", nullptr, 0},
      {"1.2.3.4:80:80", nullptr, 0},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    auto const parsed = Http::parseServeAddress(c.text);
    ASSERT_EQ(parsed.has_value(), c.host != nullptr);
    if (!parsed) continue;
    EXPECT_EQ(parsed->host, c.host);
    EXPECT_EQ(parsed->port, c.port);
    EXPECT_FALSE(parsed->control);
  }
}

}  // namespace
