/*
 * Judges header values as plain text, apart from any connection. Host and Origin both go through
 * authorityOf, which checks the form and yields a lower-case host with its port text, so
 * HostPolicy::allows and sameOrigin need only compare strings. The media type, transfer coding and
 * bearer checks trim blanks and ignore ASCII case instead. HostPolicy fills its list when
 * constructed and only reads it afterwards; the free functions keep no state between calls.
 */
#include "bridge/http/RequestChecks.h"

#include <arpa/inet.h>

#include <algorithm>
#include <set>

namespace Http {

namespace {

// ASCII letters only, so the result does not depend on the process's locale and bytes above 0x7f
// stay as they are.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// An empty text passes, since all_of holds over nothing: "name:" is then well formed, with an
// empty port.
bool isPort(std::string_view s) {
  return s.size() <= 5 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isIPv4(std::string const& s) {
  in_addr a{};
  return inet_pton(AF_INET, s.c_str(), &a) == 1;
}

bool isIPv6(std::string const& s) {
  in6_addr a{};
  return inet_pton(AF_INET6, s.c_str(), &a) == 1;
}

bool isLoopbackLiteral(std::string const& s) {
  in_addr a4{};
  if (inet_pton(AF_INET, s.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  in6_addr a6{};
  if (inet_pton(AF_INET6, s.c_str(), &a6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&a6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&a6) && a6.s6_addr[12] == 127;
}

// Host and port of an authority ("name:port", "[v6]:port"); the port may
// be absent or empty.
struct Authority {
  std::string host;
  std::string port;
};

// "[::1]:8820" gives host "::1" and port "8820". Without brackets the first colon ends the name,
// so a bare "::1" has an empty name and is refused.
std::optional<Authority> authorityOf(std::string_view text) {
  Authority a;
  std::string_view rest;
  if (!text.empty() && text.front() == '[') {
    std::size_t const close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    a.host = lowered(text.substr(1, close - 1));
    if (!isIPv6(a.host)) return std::nullopt;
    rest = text.substr(close + 1);
  } else {
    std::size_t const colon = text.find(':');
    std::string_view const name = text.substr(0, colon);
    if (name.empty() || name.size() > 253) return std::nullopt;
    bool const wellFormed = std::all_of(name.begin(), name.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
             c == '.' || c == '_';
    });
    if (!wellFormed) return std::nullopt;
    a.host = lowered(name);
    // "localhost." and "localhost" name the same host. The size test keeps a lone "." from
    // becoming an empty host.
    if (a.host.size() > 1 && a.host.back() == '.') a.host.pop_back();
    rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
  }
  if (!rest.empty()) {
    // Whatever follows the host must be a colon and digits, so "[::1]x" is refused here.
    if (rest.front() != ':' || !isPort(rest.substr(1))) return std::nullopt;
    a.port = std::string(rest.substr(1));
  }
  return a;
}

}  // namespace

std::optional<std::string> hostOfHeader(std::string_view host) {
  auto a = authorityOf(host);
  if (!a) return std::nullopt;
  return std::move(a->host);
}

HostPolicy::HostPolicy(std::string const& served, std::vector<std::string> const& names) {
  std::string const s = lowered(served);
  wildcard_ = s == "0.0.0.0" || s == "::" || s.empty();
  if (!wildcard_) names_.push_back(s);
  names_.emplace_back("localhost");
  for (std::string const& n : names) {
    // Given names take the same normal form as the Host header they are later compared with; one
    // that is not well formed is left out.
    if (auto const h = hostOfHeader(n)) names_.push_back(*h);
  }
}

bool HostPolicy::allows(std::string_view host) const {
  auto const h = hostOfHeader(host);
  if (!h) return false;
  if (isLoopbackLiteral(*h)) return true;
  // A wildcard bind widens the check to IP literals only; a name must still be in the list.
  if (wildcard_ && (isIPv4(*h) || isIPv6(*h))) return true;
  return std::find(names_.begin(), names_.end(), *h) != names_.end();
}

bool sameOrigin(std::string_view origin, std::string_view host, bool https) {
  std::string_view const scheme = https ? "https://" : "http://";
  std::string_view const defaultPort = https ? "443" : "80";
  if (origin.size() <= scheme.size() || !equalsIgnoringCase(origin.substr(0, scheme.size()), scheme)) {
    return false;
  }
  auto from = authorityOf(origin.substr(scheme.size()));
  auto to = authorityOf(host);
  if (!from || !to) return false;
  for (Authority* a : {&*from, &*to}) {
    if (a->port.empty()) a->port = defaultPort;
  }
  return from->host == to->host && from->port == to->port;
}

bool isJsonMediaType(std::string_view contentType) {
  std::string_view const type = trimmed(contentType.substr(0, contentType.find(';')));
  return equalsIgnoringCase(type, "application/json");
}

bool isChunkedOnly(std::string_view transferEncoding) {
  return equalsIgnoringCase(trimmed(transferEncoding), "chunked");
}

std::optional<std::string_view> bearerCredentials(std::string_view authorization) {
  std::string_view const scheme = "bearer";
  std::string_view a = trimmed(authorization);
  // The size test comes first because it keeps the index of the character after the scheme in
  // range; that character must be a blank, so "Bearerabc" is refused.
  if (a.size() <= scheme.size() || !equalsIgnoringCase(a.substr(0, scheme.size()), scheme) ||
      !blank(a[scheme.size()])) {
    return std::nullopt;
  }
  std::string_view const token = trimmed(a.substr(scheme.size()));
  if (token.empty() || std::any_of(token.begin(), token.end(), blank)) return std::nullopt;
  // The result is a view into the caller's header text and must not outlive it.
  return token;
}

std::optional<std::string> repeatedName(std::vector<std::string> const& names) {
  // Holds views into names, which stays unchanged during the loop. Names are compared exactly,
  // case included: a, b, a returns a.
  std::set<std::string_view> seen;
  for (std::string const& n : names) {
    if (!seen.insert(n).second) return n;
  }
  return std::nullopt;
}

std::string quotedText(std::string_view text) {
  constexpr std::size_t kShown = 60;
  std::string out = "\"";
  for (char c : text.substr(0, kShown)) out += (c >= ' ' && c < 0x7f && c != '"' && c != '\\') ? c : '?';
  if (text.size() > kShown) out += "...";
  return out + "\"";
}

}  // namespace Http
