// Http::ServerOptions: where the board's server listens, who may steer, and
// what one client may cost (ServerLimits). The command line builds them
// (ServeCommandLine.h); tests build them by hand.
#pragma once
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridge/http/BearerToken.h"
#include "bridge/http/ServerLimits.h"
#include "bridge/http/TlsContext.h"

namespace Http {

// The server cannot start: its address cannot be bound, say.
class ServerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 8820;       // 0: any free port (see BoardServer::port)
  bool control = false;  // steering endpoints accept requests
  // With a token, a steering request must present it (Authorization: Bearer).
  std::shared_ptr<BearerToken const> token;
  // With a context, the server speaks HTTPS only.
  std::shared_ptr<TlsContext const> tls;
  // Host names a request may be addressed to besides the served address,
  // localhost and the loopback literals (a name the board is reached by).
  std::vector<std::string> allowedHosts;
  std::string version = "0";  // sb820_build_info's
  ServerLimits limits;
};

}  // namespace Http
