#include "bridge/redis/RedisAddress.h"

#include <charconv>
#include <stdexcept>

namespace StateDb {

namespace {

bool wholeNumber(std::string const& text, int lo, int hi, int& out) {
  if (text.empty()) return false;
  auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size() && out >= lo && out <= hi;
}

[[noreturn]] void refuse(std::string const& text, std::string const& why) {
  throw std::invalid_argument("--state-db wants redis://HOST:PORT[/DB] or unix:PATH, not \"" + text +
                              "\": " + why);
}

}  // namespace

std::string RedisAddress::text() const {
  std::string out = isUnix() ? "unix:" : "redis://";
  if (isUnix()) {
    out.append(socketPath);
  } else {
    out.append(host).append(":").append(std::to_string(port));
  }
  if (db != 0) out.append(isUnix() ? "?db=" : "/").append(std::to_string(db));
  return out;
}

RedisAddress parseRedisAddress(std::string const& text) {
  constexpr int kMaxDb = 1 << 20;
  RedisAddress a;
  if (text.rfind("unix:", 0) == 0) {
    std::string rest = text.substr(5);
    auto const query = rest.find("?db=");
    if (query != std::string::npos) {
      if (!wholeNumber(rest.substr(query + 4), 0, kMaxDb, a.db)) refuse(text, "the database is not a number");
      rest.resize(query);
    }
    if (rest.empty()) refuse(text, "the socket path is empty");
    a.socketPath = rest;
    return a;
  }
  if (text.rfind("redis://", 0) != 0) refuse(text, "unknown scheme");
  std::string rest = text.substr(8);
  auto const slash = rest.find('/');
  if (slash != std::string::npos) {
    if (!wholeNumber(rest.substr(slash + 1), 0, kMaxDb, a.db)) refuse(text, "the database is not a number");
    rest.resize(slash);
  }
  auto const colon = rest.rfind(':');
  if (colon != std::string::npos) {
    if (!wholeNumber(rest.substr(colon + 1), 1, 65535, a.port))
      refuse(text, "the port is not a number from 1 to 65535");
    rest.resize(colon);
  }
  if (rest.empty()) refuse(text, "the host is empty");
  a.host = rest;
  return a;
}

}  // namespace StateDb
