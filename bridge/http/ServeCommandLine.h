// The --serve options of the programs that serve a board over HTTP (the
// simulator, the runner), defined once: what they are called, what they
// take, how they are checked, and what the program says when it starts
// serving.
//
//   --serve [ADDR:]PORT        loopback unless an address is given
//   --serve-control            steering endpoints accept requests
//   --serve-token-file FILE    steering needs "Authorization: Bearer <the
//                              file's token>" (or name the file in
//                              SB820_SERVE_TOKEN_FILE); required for
//                              --serve-control beyond loopback
//   --serve-cert FILE, --serve-key FILE   HTTPS with this certificate and key
//   --serve-allow-host NAME    a name requests may be addressed to (Host),
//                              besides the served address and localhost
//
// The token never appears on the command line: a file's content cannot be
// read in the process list.
#pragma once
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridge/http/ServerOptions.h"

namespace CLI {
class App;
}

namespace Http {

class BoardServer;

inline constexpr char const* kTokenFileVariable = "SB820_SERVE_TOKEN_FILE";

// A --serve option that cannot be used: the message names it (the program
// exits 2 and runs nothing).
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ServeArguments {
  bool empty() const { return address.empty(); }
  std::string address;  // "" without --serve
  bool control = false;
  std::string tokenFile;
  std::string certificate;
  std::string key;
  std::vector<std::string> allowedHosts;
};

void addServeOptions(CLI::App& app, ServeArguments& arguments);

// The server's options from the arguments, nothing without --serve: the
// address parsed, the token file read (the option's, else the variable's),
// the certificate and key loaded, the rules kept. UsageError otherwise.
std::optional<ServerOptions> serverOptions(ServeArguments const& arguments);

// "[ADDR:]PORT" as --serve takes it: an IPv4 address or a host name, or an
// IPv6 address in brackets; loopback when none is given. Nothing when
// malformed or the port is not 0 to 65535.
std::optional<ServerOptions> parseServeAddress(std::string const& text);

// Whether every address a host (name or literal) stands for is a loopback
// one; false when it cannot be resolved.
bool isLoopbackHost(std::string const& host);

// What a program says on standard error once its server serves: the
// address and what it serves, then any warning (plain HTTP beyond
// loopback). Without the program's name.
std::vector<std::string> servingLines(BoardServer const& server);
std::vector<std::string> servingLines(std::string const& url, bool loopback, ServerOptions const& options);

}  // namespace Http
