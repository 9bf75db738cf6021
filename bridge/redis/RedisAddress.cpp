/*
 * Turns the text of a state database address into a RedisAddress and back into text for messages.
 * parseRedisAddress picks a parser by the scheme, and the parsers share the helpers for hosts,
 * numbers and percent signs. They report errors through refuse, which throws, so a half-filled
 * address is never returned. stateDbAddress goes on top: it parses, adds the password from a file
 * and then checks that user and password fit together.
 */
#include "bridge/redis/RedisAddress.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace StateDb {

namespace {

constexpr int kMaxDb = 1 << 20;
constexpr int kSentinelPort = 26379;
constexpr std::size_t kMaxPasswordFile =
    4096;  // bytes: no password is longer; a wrong file is refused unread

constexpr char const* kForms =
    "--state-db wants redis://[USER[:PASSWORD]@]HOST:PORT[/DB], unix:PATH[?db=N][&user=USER] or "
    "sentinel://[USER[:PASSWORD]@]HOST:PORT[,HOST:PORT...]/MASTER[/DB]";

// Accepts only a text that is a number from its first to its last character, so "6379x", "+1" and
// " 1" fail. The number is stored in out before the range is checked, so out may hold a refused
// value after a false result; each caller here throws then.
bool wholeNumber(std::string const& text, int lo, int hi, int& out) {
  if (text.empty()) return false;
  auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size() && out >= lo && out <= hi;
}

// The text with the password of its USER:PASSWORD@ part, if any, as "***":
// what a message may show of an address that did not parse.
std::string masked(std::string const& text) {
  // The unix form takes no password parameter, but a user may try one, and the refusal quotes the
  // address. "unix:/s?password=abc&db=1" is shown as "unix:/s?password=***&db=1"; the 9 is the
  // length of "password=".
  if (auto const query = text.find("password="); query != std::string::npos) {
    auto const end = text.find('&', query);
    return text.substr(0, query + 9) + "***" + (end == std::string::npos ? "" : text.substr(end));
  }
  auto const scheme = text.find("://");
  auto const at = text.rfind('@');
  if (scheme == std::string::npos || at == std::string::npos || at < scheme) return text;
  // The search starts behind "://" so that the scheme's own colon is not taken for the one before
  // the password.
  auto const colon = text.find(':', scheme + 3);
  if (colon == std::string::npos || colon > at) return text;
  return text.substr(0, colon + 1) + "***" + text.substr(at);
}

// Being noreturn lets callers go on without an else, and lets parseRedisAddress end in a call to
// it without a return.
[[noreturn]] void refuse(std::string const& text, std::string const& why) {
  throw std::invalid_argument(std::string(kForms) + ", not \"" + masked(text) + "\": " + why);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// USER and PASSWORD may carry any byte as %XX, as in any URL.
std::string percentDecoded(std::string const& part, std::string const& text) {
  std::string out;
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (part[i] != '%') {
      out += part[i];
      continue;
    }
    // The bound makes sure both digits exist before they are read. "%4" at the end of the part
    // gives -1 and is refused, while "%41" gives 4 * 16 + 1 = 65, the letter A.
    int const high = i + 2 < part.size() ? hexDigit(part[i + 1]) : -1;
    int const low = high >= 0 ? hexDigit(part[i + 2]) : -1;
    if (low < 0) refuse(text, "a % in the user or password is not followed by two hexadecimal digits");
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

RedisEndpoint parseHost(std::string const& part, int defaultPort, std::string const& text) {
  RedisEndpoint e;
  e.port = defaultPort;
  std::string portText;
  // Tells "host", which keeps the default port, from "host:", whose empty port text is refused
  // below.
  bool hasPort = false;
  if (!part.empty() && part.front() == '[') {
    auto const close = part.find(']');
    if (close == std::string::npos) refuse(text, "an IPv6 address lacks its closing ]");
    e.host = part.substr(1, close - 1);
    std::string const after = part.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') refuse(text, "only :PORT may follow an IPv6 address in brackets");
      portText = after.substr(1);
      hasPort = true;
    }
  } else {
    auto const colon = part.find(':');
    // A second colon outside brackets is ambiguous: "::1:6379" could be one address or an address
    // with a port, so it is refused rather than guessed at.
    if (colon != std::string::npos && part.find(':', colon + 1) != std::string::npos) {
      refuse(text, "an IPv6 address goes in brackets, as in redis://[::1]:6379");
    }
    // Without a colon the count is npos, and substr takes the whole part.
    e.host = part.substr(0, colon);
    if (colon != std::string::npos) {
      portText = part.substr(colon + 1);
      hasPort = true;
    }
  }
  if (e.host.empty()) refuse(text, "the host is empty");
  if (hasPort && !wholeNumber(portText, 1, 65535, e.port))
    refuse(text, "the port is not a number from 1 to 65535");
  return e;
}

// What follows "redis://" or "sentinel://".
RedisAddress parseUrl(std::string rest, bool sentinel, std::string const& text) {
  RedisAddress a;
  // The last @: a password may hold one, the hosts and the path cannot.
  auto const at = rest.rfind('@');
  if (at != std::string::npos) {
    std::string const userInfo = rest.substr(0, at);
    rest.erase(0, at + 1);
    // The first colon divides user from password. "bob:p@ss@db:6379/2" was cut at its last @, so
    // the user is bob and the password "p@ss"; a password may hold further colons, but a user must
    // write one as %3A. Decoding comes after the split, so that decoded bytes cannot act as
    // separators.
    auto const colon = userInfo.find(':');
    a.user = percentDecoded(userInfo.substr(0, colon), text);
    if (colon != std::string::npos) {
      a.password = percentDecoded(userInfo.substr(colon + 1), text);
      if (a.password.empty()) refuse(text, "the password after the : is empty");
      a.passwordInText = true;
    }
    // An empty user is fine beside a password, as in ":secret@", but a bare @ says nothing and is
    // refused.
    if (a.user.empty() && a.password.empty()) refuse(text, "nothing before the @");
  }
  auto const slash = rest.find('/');
  std::string const hosts = rest.substr(0, slash);
  std::string const path = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
  std::string dbText;
  if (sentinel) {
    // One round for each host. After a closing comma the next part is empty, and parseHost refuses
    // it. At the last host comma is npos, and the oversized count simply runs to the end of the
    // text.
    for (std::size_t from = 0;;) {
      auto const comma = hosts.find(',', from);
      a.sentinels.push_back(parseHost(hosts.substr(from, comma - from), kSentinelPort, text));
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
    // "mymaster/3" gives the master "mymaster" and database 3. The name is required, the number is
    // not.
    auto const next = path.find('/');
    a.masterName = path.substr(0, next);
    if (a.masterName.empty()) refuse(text, "the master's name is missing after the Sentinels");
    if (next != std::string::npos) dbText = path.substr(next + 1);
    if (next != std::string::npos && dbText.empty()) refuse(text, "the database is not a number");
  } else {
    a.server = parseHost(hosts, 6379, text);
    dbText = path;
    // No slash means database 0, but a slash with nothing after it is an error, so the slash has
    // to be tested as well as the text.
    if (slash != std::string::npos && dbText.empty()) refuse(text, "the database is not a number");
  }
  if (!dbText.empty() && !wholeNumber(dbText, 0, kMaxDb, a.db)) refuse(text, "the database is not a number");
  return a;
}

// What follows "unix:": PATH[?db=N][&user=USER].
RedisAddress parseUnix(std::string const& rest, std::string const& text) {
  RedisAddress a;
  auto const query = rest.find('?');
  a.server.socketPath = rest.substr(0, query);
  if (a.server.socketPath.empty()) refuse(text, "the socket path is empty");
  if (query == std::string::npos) return a;
  std::string const params = rest.substr(query + 1);
  for (std::size_t from = 0;;) {
    auto const amp = params.find('&', from);
    // As with the Sentinels, the count at the last parameter is cut to the end. A "?" with nothing
    // after it yields one empty name, which is refused as unknown.
    std::string const param = params.substr(from, amp - from);
    auto const eq = param.find('=');
    std::string const name = param.substr(0, eq);
    std::string const value = eq == std::string::npos ? std::string() : param.substr(eq + 1);
    if (name == "db") {
      if (!wholeNumber(value, 0, kMaxDb, a.db)) refuse(text, "the database is not a number");
    } else if (name == "user") {
      a.user = percentDecoded(value, text);
      if (a.user.empty()) refuse(text, "the user is empty");
    } else {
      refuse(text, "unknown parameter \"" + name + "\" (db and user are known; a password goes in a file)");
    }
    if (amp == std::string::npos) break;
    from = amp + 1;
  }
  return a;
}

// A password without a user comes out as ":***@", with the colon kept so that it does not read as
// a user name.
std::string userInfoText(RedisAddress const& a) {
  if (a.user.empty() && a.password.empty()) return {};
  return a.user + (a.password.empty() ? "" : ":***") + "@";
}

}  // namespace

std::string RedisEndpoint::text() const {
  if (isUnix()) return socketPath;
  std::string out;
  // Only an IPv6 literal holds a colon, since the host is stored without its brackets; they go
  // back on so that the port stays distinct.
  bool const v6 = host.find(':') != std::string::npos;
  out.append(v6 ? "[" : "").append(host).append(v6 ? "]" : "").append(":").append(std::to_string(port));
  return out;
}

// Built by appending: GCC 12 at -O3 misjudges chains of operator+ on strings (-Wrestrict).
std::string RedisAddress::text() const {
  std::string out;
  std::string const dbText = db != 0 ? std::to_string(db) : std::string();
  if (isSentinel()) {
    out.append("sentinel://").append(userInfoText(*this));
    for (std::size_t i = 0; i < sentinels.size(); ++i) out.append(i ? "," : "").append(sentinels[i].text());
    out.append("/").append(masterName);
    if (db != 0) out.append("/").append(dbText);
    return out;
  }
  if (isUnix()) {
    out.append("unix:").append(server.socketPath);
    // The first parameter written takes "?", and a later one "&": database 2 and user bob give
    // "?db=2&user=bob", user bob alone "?user=bob". Database 0 is the default and is left out.
    char const* separator = "?";
    if (db != 0) {
      out.append(separator).append("db=").append(dbText);
      separator = "&";
    }
    if (!user.empty()) out.append(separator).append("user=").append(user);
    return out;
  }
  out.append("redis://").append(userInfoText(*this)).append(server.text());
  if (db != 0) out.append("/").append(dbText);
  return out;
}

RedisAddress parseRedisAddress(std::string const& text) {
  if (text.rfind("unix:", 0) == 0) return parseUnix(text.substr(5), text);
  if (text.rfind("redis://", 0) == 0) return parseUrl(text.substr(8), false, text);
  if (text.rfind("sentinel://", 0) == 0) return parseUrl(text.substr(11), true, text);
  refuse(text, "unknown scheme");
}

std::string readPasswordFile(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::invalid_argument("cannot read the password file \"" + path + "\": " + std::strerror(errno));
  // One byte more than the limit is asked for, so a file that is too long shows itself without
  // being read to its end.
  std::string text(kMaxPasswordFile + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  // A short file sets the end-of-file and fail bits, which is normal here; only bad() marks a real
  // read error.
  if (in.bad()) throw std::invalid_argument("cannot read the password file \"" + path + "\"");
  if (text.size() > kMaxPasswordFile) {
    throw std::invalid_argument("the password file \"" + path + "\" is longer than " +
                                std::to_string(kMaxPasswordFile) + " bytes");
  }
  // One line end is removed, "\n" before "\r", so that "pw\r\n" becomes "pw". With "pw\n\n" one
  // newline is left over, and the file is refused as holding several lines. Spaces stay part of
  // the password.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (text.find_first_of("\r\n") != std::string::npos) {
    throw std::invalid_argument("the password file \"" + path + "\" holds more than one line");
  }
  if (text.empty()) throw std::invalid_argument("the password file \"" + path + "\" is empty");
  return text;
}

RedisAddress stateDbAddress(std::string const& text, std::string const& passwordFile,
                            std::function<void(std::string const&)> const& warn) {
  RedisAddress a = parseRedisAddress(text);
  if (!passwordFile.empty()) {
    // Checked before the file is opened: two passwords are a usage error whatever the file holds.
    if (a.passwordInText) {
      throw std::invalid_argument(
          "--state-db-password-file: the address given with --state-db holds a password already");
    }
    try {
      a.password = readPasswordFile(passwordFile);
    } catch (std::invalid_argument const& e) {
      // readPasswordFile knows only the path, so the option's name is added here.
      throw std::invalid_argument(std::string("--state-db-password-file: ") + e.what());
    }
  }
  // This must follow the reading of the file, which may have supplied the missing password. A
  // password without a user passes.
  if (!a.user.empty() && a.password.empty()) {
    throw std::invalid_argument("--state-db names the user \"" + a.user +
                                "\" but no password: give it with --state-db-password-file FILE");
  }
  // Last, so that the warning is given only for an address that is accepted. The test of warn is
  // needed because calling an empty std::function throws.
  if (a.passwordInText && warn) {
    warn(
        "--state-db: the password written in the address is visible to every user of this machine in the "
        "process list; keep it in a file given with --state-db-password-file FILE instead");
  }
  return a;
}

}  // namespace StateDb
