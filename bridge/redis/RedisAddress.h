// StateDb::RedisAddress: where the state database's Redis server is and who
// the agent is there, as the command line names it:
//   redis://[USER[:PASSWORD]@]HOST[:PORT][/DB]      TCP; HOST may be [IPv6]
//   unix:PATH[?db=N][&user=USER]                     a Unix socket
//   sentinel://[USER[:PASSWORD]@]HOST[:PORT][,HOST[:PORT]...]/MASTER[/DB]
//                                                    the master that Sentinel names
// A password belongs in a file (stateDbAddress reads it); one written in the
// address is taken, with a warning, since every user of the machine sees it
// in the process list. The password is never part of text().
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace StateDb {

// One server: a TCP host and port, or a Unix socket.
struct RedisEndpoint {
  std::string host;  // empty for a Unix socket; an IPv6 literal without brackets
  int port = 6379;
  std::string socketPath;  // empty for TCP

  bool isUnix() const { return !socketPath.empty(); }
  // "HOST:PORT" ("[::1]:6379" for IPv6) or the socket's path.
  std::string text() const;
  bool operator==(RedisEndpoint const&) const = default;
};

struct RedisAddress {
  RedisEndpoint server;                  // the data server; with Sentinel, the master last found
  std::vector<RedisEndpoint> sentinels;  // not empty: ask these for masterName's address
  std::string masterName;
  int db = 0;
  std::string user;             // empty: the legacy AUTH PASSWORD (or none)
  std::string password;         // empty: no AUTH
  bool passwordInText = false;  // the password was written in the address itself

  bool isSentinel() const { return !sentinels.empty(); }
  bool isUnix() const { return !isSentinel() && server.isUnix(); }
  // As the user wrote it, for messages, with the password shown as "***".
  std::string text() const;
};

// Throws std::invalid_argument with a message for the user when text is not
// one of the forms; the message shows the password as "***".
RedisAddress parseRedisAddress(std::string const& text);

// The password kept in a file: its one line, without the line's end. Throws
// std::invalid_argument naming the file when it cannot be read, is empty or
// holds more than one line.
std::string readPasswordFile(std::string const& path);

// What a host's --state-db ADDRESS and --state-db-password-file FILE (empty:
// none) come to, for the simulator and the runner alike. warn hears, once,
// that a password written in the address is visible to others. Throws
// std::invalid_argument for a usage error (a malformed address, an
// unreadable password file, a password given twice, a user without one).
RedisAddress stateDbAddress(std::string const& text, std::string const& passwordFile,
                            std::function<void(std::string const&)> const& warn = {});

}  // namespace StateDb
