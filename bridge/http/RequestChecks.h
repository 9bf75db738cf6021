// The checks a request passes before the board's server answers it, as pure
// functions of the header values (the server applies them; the tests feed
// them tables).
//
// Why the Host check: a web page in the user's browser can make its own
// host name resolve to 127.0.0.1 (DNS rebinding); its requests are then
// same-origin to the browser, the JSON content type and the Origin check
// pass, and only the Host header still carries the page's name. So every
// request, reads included, must be addressed to a name this server answers
// for: the address it serves, localhost, a loopback literal, or a name given
// on the command line. An IP literal cannot be rebound (a page whose origin
// is an address was served by that address), so on a wildcard bind (0.0.0.0,
// ::), which answers on every address of the machine, any IP literal is
// taken.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Http {

class HostPolicy {
 public:
  // served: the address (or name) the server was asked to listen on.
  HostPolicy(std::string const& served, std::vector<std::string> const& names);
  // A Host header value: name, IPv4 literal or [IPv6] literal, with an
  // optional port (not checked: a rebinding page can only use the port the
  // server listens on anyway).
  bool allows(std::string_view host) const;

 private:
  bool wildcard_ = false;
  std::vector<std::string> names_;  // lower case, no final dot; literals without brackets
};

// The host part of a Host header value (brackets of an IPv6 literal
// removed, lower case, a final dot removed), or nothing when it is not a
// well-formed host[:port].
std::optional<std::string> hostOfHeader(std::string_view host);

// Whether an Origin header names the site the request was addressed to:
// the scheme this server speaks and the authority of the Host header, the
// default port written or not. "null" (a sandboxed or local page) names no site.
bool sameOrigin(std::string_view origin, std::string_view host, bool https);

// application/json, compared case-insensitively and exactly, with or
// without parameters ("; charset=utf-8").
bool isJsonMediaType(std::string_view contentType);

// Transfer-Encoding: chunked and nothing else (any case, blanks around).
bool isChunkedOnly(std::string_view transferEncoding);

// The credentials of "Authorization: Bearer <token>" (scheme in any case),
// or nothing when the header has another form.
std::optional<std::string_view> bearerCredentials(std::string_view authorization);

// The first parameter name given more than once among names (in the order
// given), or nothing.
std::optional<std::string> repeatedName(std::vector<std::string> const& names);

// Client-given text fit for a message: at most a few dozen characters, and
// anything not printable ASCII shown as '?'.
std::string quotedText(std::string_view text);

}  // namespace Http
