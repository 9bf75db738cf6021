#include "sim/ServiceOptions.h"

#include <CLI/CLI.hpp>

#include <stdexcept>

#include "bridge/redis/RedisAddress.h"
#include "sim/ServedBoard.h"

namespace Sim {

void addServiceOptions(CLI::App& app, RunOptions& options) {
  app.add_option("--state-db", options.stateDb,
                 "also keep the board's state database on a Redis server: redis://[USER@]HOST:PORT[/DB], "
                 "unix:PATH[?user=USER] or sentinel://HOST:PORT[,HOST:PORT...]/MASTER (see docs/state-db.md)")
      ->type_name("ADDRESS");
  app.add_option("--state-db-password-file", options.stateDbPasswordFile,
                 "the Redis password (for the user the address names, or the server's own), one line in FILE")
      ->type_name("FILE");
  app.add_option("--serve", options.serve,
                 "serve metrics, the board's state, a live stream and a dashboard over HTTP while it runs "
                 "(loopback unless an address is given)")
      ->type_name("[ADDR:]PORT");
  app.add_flag("--serve-control", options.serveControl,
               "let HTTP clients set fan speeds, LED light settings and the operational mode");
}

std::optional<std::string> serviceOptionsError(RunOptions const& options,
                                               std::function<void(std::string const&)> const& warn) {
  if (!options.stateDbPasswordFile.empty() && options.stateDb.empty()) {
    return "--state-db-password-file needs --state-db";
  }
  if (!options.stateDb.empty()) {
    try {
      StateDb::stateDbAddress(options.stateDb, options.stateDbPasswordFile, warn);
    } catch (std::invalid_argument const& e) {
      return e.what();
    }
  }
  if (!options.serve.empty() && !parseServeAddress(options.serve)) {
    return "--serve wants [ADDR:]PORT with a port from 0 to 65535, e.g. 8820 or 0.0.0.0:8820, not \"" +
           options.serve + "\"";
  }
  if (options.serveControl && options.serve.empty()) return "--serve-control needs --serve";
  return std::nullopt;
}

}  // namespace Sim
