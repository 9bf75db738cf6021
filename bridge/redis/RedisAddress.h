// StateDb::RedisAddress: where the state database's Redis server is, as the
// command line names it: "redis://HOST:PORT[/DB]" (TCP) or "unix:PATH" (a
// Unix socket; "unix:PATH?db=N" picks the database there).
#pragma once
#include <string>

namespace StateDb {

struct RedisAddress {
  std::string host;  // empty for a Unix socket
  int port = 6379;
  std::string socketPath;  // empty for TCP
  int db = 0;

  bool isUnix() const { return !socketPath.empty(); }
  // As it was written, for messages.
  std::string text() const;
};

// Throws std::invalid_argument with a message for the user when text is not
// one of the two forms.
RedisAddress parseRedisAddress(std::string const& text);

}  // namespace StateDb
