// The --serve options: the address (loopback unless given, IPv6 in
// brackets, ports 0 to 65535), the rules between them (steering beyond
// loopback needs a token; a certificate needs its key), the token file, and
// what the program says when it serves. What is refused is a UsageError
// (the command line turns it into exit 2) whose message names the option.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bridge/http/ServeCommandLine.h"

namespace {

// A bare number is a port on 127.0.0.1. Anything longer needs both a host and a port, so "host:",
// ":8820" and "[::1]" are all refused, and "::1:8820" is refused because its last colon could
// belong to the address.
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
    // This must be an ASSERT: the lines below dereference the result and compare it with a host
    // that is null in refused rows.
    ASSERT_EQ(parsed.has_value(), c.host != nullptr);
    if (!parsed) continue;
    EXPECT_EQ(parsed->host, c.host);
    EXPECT_EQ(parsed->port, c.port);
    // Steering is an option of its own, so parsing an address must leave it off.
    EXPECT_FALSE(parsed->control);
  }
}

TEST(ServeCommandLine, RulesBetweenTheOptions) {
  // The process id keeps test processes that run at the same time from sharing one token file.
  std::filesystem::path const token =
      std::filesystem::temp_directory_path() / ("sb820-serve-token-" + std::to_string(::getpid()));
  // The stream is a temporary, destroyed at the end of this statement, so the token is flushed and
  // the file closed before serverOptions reads it. The variable is cleared next, because a value
  // inherited from the environment would supply a token to the rows that must be refused for
  // lacking one.
  std::ofstream(token) << "a-token\n";
  ::unsetenv(Http::kTokenFileVariable);
  struct Case {
    Http::ServeArguments arguments;
    char const* refused;  // null: taken
  };
  auto const with = [](std::string address, bool control, std::string tokenFile = "",
                       std::vector<std::string> names = {}) {
    Http::ServeArguments a;
    a.address = std::move(address);
    a.control = control;
    a.tokenFile = std::move(tokenFile);
    a.allowedHosts = std::move(names);
    return a;
  };
  // The helper has no parameter for a certificate, so this row is built by hand: a certificate
  // without its key.
  Http::ServeArguments certificateOnly = with("0", false);
  certificateOnly.certificate = "cert.pem";
  // The token file ending in .missing is used on loopback, where no token is needed: a file that
  // was named but cannot be read is still refused. An allowed host may end in a dot but may not
  // carry a port.
  std::vector<Case> const cases = {
      {with("0", true), nullptr},
      {with("localhost:0", true), nullptr},
      {with("[::1]:0", true), nullptr},
      {with("0.0.0.0:0", false), nullptr},  // read-only beyond loopback: allowed, with a warning
      {with("0.0.0.0:0", true), "--serve-control on 0.0.0.0, beyond loopback, needs a token"},
      {with("[::]:0", true), "--serve-control on ::, beyond loopback, needs a token"},
      {with("0.0.0.0:0", true, token.string()), nullptr},
      {with("0", true, token.string() + ".missing"), "--serve-token-file: cannot read the token file"},
      {with("0", false, "", {"board.lab", "Board-2.lab."}), nullptr},
      {with("0", false, "", {"evil.example:80"}), "--serve-allow-host wants a host name"},
      {with("0", false, "", {"a b"}), "--serve-allow-host wants a host name"},
      {with("8820x", false), "--serve wants [ADDR:]PORT"},
      {with("", true), "--serve-control needs --serve"},
      {with("", false, token.string()), "--serve-token-file needs --serve"},
      {certificateOnly, "--serve-cert and --serve-key go together"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.arguments.address + (c.arguments.control ? " control" : ""));
    try {
      auto const options = Http::serverOptions(c.arguments);
      // Reaching this line means nothing was thrown, so a row that names a refusal fails here. The
      // catch below covers the opposite case.
      EXPECT_EQ(c.refused, nullptr);
      // Both rows with an empty address are expected to throw, so a row that passes must yield
      // options.
      ASSERT_EQ(options.has_value(), !c.arguments.address.empty());
      if (options) {
        EXPECT_EQ(options->token != nullptr, !c.arguments.tokenFile.empty());
      }
    } catch (Http::UsageError const& e) {
      ASSERT_NE(c.refused, nullptr) << e.what();
      // Only a part of the message is compared, so the rest of its wording may change without
      // breaking the table.
      EXPECT_NE(std::string(e.what()).find(c.refused), std::string::npos) << e.what();
    }
  }
  // The variable names a token file when the option does not.
  ::setenv(Http::kTokenFileVariable, token.c_str(), 1);
  // The table refuses these same arguments while the variable is unset, so success here shows that
  // the token came from the variable.
  auto const fromVariable = Http::serverOptions(with("0.0.0.0:0", true));
  ASSERT_TRUE(fromVariable);
  EXPECT_TRUE(fromVariable->token && fromVariable->token->matches("a-token"));
  ::unsetenv(Http::kTokenFileVariable);
  std::filesystem::remove(token);
}

TEST(ServeCommandLine, PlainHttpBeyondLoopbackIsWarnedAbout) {
  Http::ServerOptions options;
  options.control = true;
  // The whole list is compared, which also proves that no warning follows on loopback.
  EXPECT_EQ(Http::servingLines("http://127.0.0.1:8820/", true, options),
            std::vector<std::string>{
                "serving http://127.0.0.1:8820/ (dashboard; /metrics, /api/board, /api/boards, /api/stream, "
                "/healthz, /readyz; steering on)"});
  auto const lines = Http::servingLines("http://0.0.0.0:8820/", false, options);
  ASSERT_EQ(lines.size(), 2u);
  // A match of rfind at position 0 means "starts with", so the rest of the warning is left open.
  EXPECT_EQ(lines[1].rfind("warning: serving plain HTTP beyond loopback", 0), 0u) << lines[1];
}

}  // namespace
