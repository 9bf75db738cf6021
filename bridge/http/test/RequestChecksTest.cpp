// The checks a request passes, fed the header values a browser, curl or a
// hostile page would send: who the request may be addressed to (Host), which
// page it may come from (Origin), what it must send (media type, token).
#include <gtest/gtest.h>

#include "bridge/http/RequestChecks.h"

namespace {

TEST(RequestChecks, HostMustNameTheServerNotARebindingPage) {
  struct Case {
    char const* served;
    char const* host;
    bool allowed;
  };
  // LOCALHOST.:8820 passes because letter case, a closing dot and the port do not count, while
  // localhost.evil.example fails because a name is compared whole, not by its start. A wildcard
  // bind takes address literals but still refuses evil.example, since a rebinding page arrives
  // under its own name.
  Case const cases[] = {
      {"127.0.0.1", "127.0.0.1:8820", true},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "localhost:8820", true},
      {"127.0.0.1", "LOCALHOST.:8820", true},
      {"127.0.0.1", "127.1.2.3:80", true},  // all of 127/8 is loopback
      {"127.0.0.1", "[::1]:8820", true},
      {"127.0.0.1", "[::ffff:127.0.0.1]:8820", true},
      {"127.0.0.1", "board.lab:8820", true},  // given with --serve-allow-host
      {"127.0.0.1", "evil.example:8820", false},
      {"127.0.0.1", "localhost.evil.example", false},
      {"127.0.0.1", "127.0.0.1.evil.example", false},
      {"127.0.0.1", "10.0.0.5:8820", false},  // an address this bind does not serve
      {"127.0.0.1", "", false},
      {"127.0.0.1", "127.0.0.1:88x", false},
      {"127.0.0.1", "[::1", false},
      {"127.0.0.1", "a b", false},
      {"192.168.1.5", "192.168.1.5:8820", true},
      {"192.168.1.5", "10.0.0.5:8820", false},
      {"myhost", "MyHost:8820", true},
      {"0.0.0.0", "10.0.0.5:8820", true},  // a wildcard bind answers on every address
      {"0.0.0.0", "[fe80::1]:8820", true},
      {"0.0.0.0", "evil.example:8820", false},
      {"::", "192.168.1.5", true},
  };
  for (Case const& c : cases) {
    // EXPECT_EQ lets the loop go on after a failure, so the trace is what tells which row failed.
    SCOPED_TRACE(std::string(c.served) + " <- " + c.host);
    // The same extra name is given to every row, which is why board.lab passes although the bind
    // is 127.0.0.1.
    Http::HostPolicy const policy(c.served, {"board.lab"});
    EXPECT_EQ(policy.allows(c.host), c.allowed);
  }
}

TEST(RequestChecks, OriginMustBeTheSiteTheRequestWasAddressedTo) {
  struct Case {
    char const* origin;
    char const* host;
    bool https;
    bool same;
  };
  Case const cases[] = {
      {"http://127.0.0.1:8820", "127.0.0.1:8820", false, true},
      {"HTTP://LocalHost:8820", "localhost:8820", false, true},
      {"http://localhost", "localhost:80", false, true},  // the default port, written or not
      {"https://localhost", "localhost:443", true, true},
      {"http://[::1]:8820", "[::1]:8820", false, true},
      {"http://evil.example:8820", "127.0.0.1:8820", false, false},
      {"http://127.0.0.1:9999", "127.0.0.1:8820", false, false},
      {"https://127.0.0.1:8820", "127.0.0.1:8820", false, false},  // another scheme is another site
      {"http://127.0.0.1:8820", "127.0.0.1:8820", true, false},
      {"null", "127.0.0.1:8820", false, false},
      {"http://127.0.0.1:8820/", "127.0.0.1:8820", false, false},
      {"", "127.0.0.1:8820", false, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::string(c.origin) + " -> " + c.host);
    // The Host header names no scheme, so the third argument has to say whether the request came
    // over TLS.
    EXPECT_EQ(Http::sameOrigin(c.origin, c.host, c.https), c.same);
  }
}

TEST(RequestChecks, MediaTypeTokenAndParameters) {
  for (char const* json : {"application/json", "Application/JSON", "application/json; charset=utf-8",
                           " application/json ;charset=UTF-8", "application/json;"}) {
    EXPECT_TRUE(Http::isJsonMediaType(json)) << json;
  }
  // The type is compared whole and only before the first semicolon: a longer subtype, a space
  // inside the type, or JSON named in a parameter does not count.
  for (char const* other : {"application/jsonx", "application/json-patch+json", "text/plain", "application/",
                            "", "application/ json", "text/plain; x=application/json"}) {
    EXPECT_FALSE(Http::isJsonMediaType(other)) << other;
  }
  EXPECT_TRUE(Http::isChunkedOnly(" Chunked "));
  EXPECT_FALSE(Http::isChunkedOnly("gzip, chunked"));

  EXPECT_EQ(Http::bearerCredentials("Bearer abc.DEF-1"), "abc.DEF-1");
  EXPECT_EQ(Http::bearerCredentials("bearer   abc  "), "abc");
  // Spaces around the credentials are dropped, but one between two words makes the value
  // malformed, and so does a scheme with nothing after it.
  for (char const* malformed : {"Bearer", "Bearer ", "Basic abc", "Bearerabc", "Bearer a b", ""}) {
    EXPECT_FALSE(Http::bearerCredentials(malformed)) << malformed;
  }

  EXPECT_EQ(Http::repeatedName({"cell", "x", "cell"}), "cell");
  EXPECT_FALSE(Http::repeatedName({"cell", "x"}));
  // The input is 104 characters long and the result must be 65, so a long value cannot flood a
  // message. Only the length is checked here, not how the quote and the newline are written.
  EXPECT_EQ(Http::quotedText(std::string("a\"b\n") + std::string(100, 'x')).size(), 2 + 60 + 3);
}

}  // namespace
