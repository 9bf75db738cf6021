/*
 * Turns the --serve arguments into ServerOptions or a UsageError, and words what the program says
 * once it serves. addServeOptions ties the fields of ServeArguments to the parser, which fills
 * them as it parses, so serverOptions has to run after the parse. That function takes the address
 * first, then loads the token and TLS files into shared objects, and last applies the rule that
 * ties steering to loopback or a token. servingLines describes the options that result.
 */
#include "bridge/http/ServeCommandLine.h"

#include <netdb.h>
#include <netinet/in.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "bridge/http/BoardServer.h"
#include "bridge/http/RequestChecks.h"

namespace Http {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool inHostName(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '.' || c == '-';
}
bool inBracketed(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

// The length and digit tests come before stoi so that it cannot throw: at most 99999 reaches it,
// which fits an int. "65536" passes them and fails the range test; "0" is accepted.
std::optional<int> portOf(std::string const& text) {
  if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), isDigit)) return std::nullopt;
  int const port = std::stoi(text);
  if (port > 65535) return std::nullopt;
  return port;
}

// The family decides which structure the address is read as; a family other than IPv4 and IPv6
// counts as not loopback.
bool loopbackAddress(sockaddr const* a) {
  if (a->sa_family == AF_INET) {
    return (ntohl(reinterpret_cast<sockaddr_in const*>(a)->sin_addr.s_addr) >> 24) == 127;
  }
  if (a->sa_family == AF_INET6) {
    in6_addr const& v6 = reinterpret_cast<sockaddr_in6 const*>(a)->sin6_addr;
    return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
  }
  return false;
}

// The token file the arguments name: the option's, else the variable's.
std::optional<std::pair<std::string, std::string>> tokenSource(ServeArguments const& arguments) {
  if (!arguments.tokenFile.empty())
    return std::make_pair(std::string("--serve-token-file"), arguments.tokenFile);
  char const* const named = std::getenv(kTokenFileVariable);
  // A variable set to nothing counts as not set. The name returned with the path lets an error
  // message say which of the two sources was used.
  if (named && *named) return std::make_pair(std::string(kTokenFileVariable), std::string(named));
  return std::nullopt;
}

}  // namespace

// The parser keeps references to the fields, so arguments must stay alive and in place until the
// parse is done.
void addServeOptions(CLI::App& app, ServeArguments& arguments) {
  app.add_option("--serve", arguments.address,
                 "serve metrics, the board's state, a live stream and a dashboard over HTTP while it runs "
                 "(loopback unless an address is given)")
      ->type_name("[ADDR:]PORT");
  app.add_flag("--serve-control", arguments.control,
               "let HTTP clients set fan speeds, LED light settings and the operational mode");
  app.add_option("--serve-token-file", arguments.tokenFile,
                 std::string("steering requests must present the token in FILE (Authorization: Bearer); "
                             "needed for --serve-control beyond loopback (or name the file in ") +
                     kTokenFileVariable + ")")
      ->type_name("FILE");
  app.add_option("--serve-cert", arguments.certificate, "serve HTTPS with this certificate chain (PEM)")
      ->type_name("FILE");
  app.add_option("--serve-key", arguments.key, "the private key of --serve-cert (PEM)")->type_name("FILE");
  // Each use of the option takes exactly one name, so a list is given by repeating it and a
  // following argument is not swallowed as another host.
  app.add_option("--serve-allow-host", arguments.allowedHosts,
                 "a host name requests may be addressed to, besides the served address and localhost "
                 "(repeatable)")
      ->type_name("NAME")
      ->allow_extra_args(false);
}

std::optional<ServerOptions> parseServeAddress(std::string const& text) {
  ServerOptions options;
  std::string portText = text;
  if (!text.empty() && text.front() == '[') {
    std::size_t const close = text.find(']');
    // A close below 2 means empty brackets, and a colon must follow the bracket because the port
    // is required. In "[::1]:8820" close is 4, so the host is characters 1 to 3 and the port text
    // starts at 6.
    if (close == std::string::npos || close < 2 || close + 1 >= text.size() || text[close + 1] != ':') {
      return std::nullopt;
    }
    std::string const host = text.substr(1, close - 1);
    if (!std::all_of(host.begin(), host.end(), inBracketed)) return std::nullopt;
    options.host = host;
    portText = text.substr(close + 2);
  } else if (std::size_t const colon = text.find(':'); colon != std::string::npos) {
    // The first colon splits host from port, so an IPv6 address without brackets fails: "::1" has
    // an empty host, and "fe80::1" leaves ":1", which portOf refuses.
    std::string const host = text.substr(0, colon);
    if (host.empty() || !std::all_of(host.begin(), host.end(), inHostName)) return std::nullopt;
    options.host = host;
    portText = text.substr(colon + 1);
  }
  std::optional<int> const port = portOf(portText);
  if (!port) return std::nullopt;
  // With a bare port such as "8820" neither branch above ran, and options.host keeps its default.
  options.port = *port;
  return options;
}

bool isLoopbackHost(std::string const& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  // Resolving a name can wait on the system's resolver. A failure returns false, which
  // serverOptions treats as beyond loopback, the stricter case.
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return false;
  bool loopback = found != nullptr;
  for (addrinfo const* a = found; a; a = a->ai_next) loopback = loopback && loopbackAddress(a->ai_addr);
  ::freeaddrinfo(found);
  return loopback;
}

std::optional<ServerOptions> serverOptions(ServeArguments const& arguments) {
  if (arguments.address.empty()) {
    // Options that mean nothing without --serve are refused rather than ignored, and the first one
    // given in this order is named. The token file variable is not among them, so it may stay set
    // in the environment of a program that does not serve.
    for (auto const& [given, option] : {std::pair{arguments.control, "--serve-control"},
                                        std::pair{!arguments.tokenFile.empty(), "--serve-token-file"},
                                        std::pair{!arguments.certificate.empty(), "--serve-cert"},
                                        std::pair{!arguments.key.empty(), "--serve-key"},
                                        std::pair{!arguments.allowedHosts.empty(), "--serve-allow-host"}}) {
      if (given) throw UsageError(std::string(option) + " needs --serve");
    }
    return std::nullopt;
  }
  std::optional<ServerOptions> options = parseServeAddress(arguments.address);
  if (!options) {
    throw UsageError(
        "--serve wants [ADDR:]PORT with a port from 0 to 65535, e.g. 8820 or 0.0.0.0:8820, not " +
        quotedText(arguments.address));
  }
  options->control = arguments.control;
  for (std::string const& name : arguments.allowedHosts) {
    // hostOfHeader also accepts a port and brackets, as a Host header may have them; the second
    // test rules both out, so "board:8820" is refused and "board" is taken.
    if (!hostOfHeader(name) || name.find_first_of(":[]") != std::string::npos) {
      throw UsageError("--serve-allow-host wants a host name (letters, digits, dots and dashes), not " +
                       quotedText(name));
    }
    options->allowedHosts.push_back(name);
  }
  // The file is read whether or not steering is on, so a token file that cannot be used stops the
  // program even when it would only serve reads.
  if (auto const source = tokenSource(arguments)) {
    try {
      options->token = std::make_shared<BearerToken const>(BearerToken::fromFile(source->second));
    } catch (TokenError const& e) {
      throw UsageError(source->first + ": " + e.what());
    }
  }
  // Comparing the two empty() results is an exclusive or: it is true when just one of the pair was
  // given.
  if (arguments.certificate.empty() != arguments.key.empty()) {
    throw UsageError("--serve-cert and --serve-key go together: give both for HTTPS");
  }
  if (!arguments.certificate.empty()) {
    try {
      options->tls = std::make_shared<TlsContext const>(arguments.certificate, arguments.key);
    } catch (TlsError const& e) {
      throw UsageError(std::string("--serve-cert, --serve-key: ") + e.what());
    }
  }
  if (options->control && !options->token && !isLoopbackHost(options->host)) {
    throw UsageError("--serve-control on " + options->host +
                     ", beyond loopback, needs a token: give --serve-token-file FILE (or name the file in " +
                     kTokenFileVariable + "), or serve on loopback");
  }
  return options;
}

std::vector<std::string> servingLines(BoardServer const& server) {
  return servingLines(server.url(), server.loopback(), server.options());
}

std::vector<std::string> servingLines(std::string const& url, bool loopback, ServerOptions const& o) {
  std::string what =
      "serving " + url + " (dashboard; /metrics, /api/board, /api/boards, /api/stream, /healthz, /readyz";
  if (o.control) what += o.token ? "; steering on, with the token" : "; steering on";
  std::vector<std::string> lines{what + ")"};
  // TLS or a loopback address is enough to leave the warning out, so the result has one line or
  // two.
  if (!loopback && !o.tls) {
    lines.push_back("warning: serving plain HTTP beyond loopback: anyone who can reach " + url +
                    " reads the board" + (o.control ? " and sees the steering token in the clear" : "") +
                    "; give --serve-cert and --serve-key for HTTPS");
  }
  return lines;
}

}  // namespace Http
