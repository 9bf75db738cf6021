/*
 * Declares the service options on a CLI11 parser and checks the parsed values before a run uses
 * them. The checks stop at the first error and return its text.
 */
#include "sim/ServiceOptions.h"

#include <CLI/CLI.hpp>

#include <stdexcept>

#include "bridge/http/ServeCommandLine.h"
#include "bridge/redis/RedisAddress.h"

namespace Sim {

// CLI11 keeps references to these fields and fills them while parsing, so options must outlive the
// parse.
void addServiceOptions(CLI::App& app, RunOptions& options) {
  app.add_option("--state-db", options.stateDb,
                 "also keep the board's state database on a Redis server: redis://[USER@]HOST:PORT[/DB], "
                 "unix:PATH[?user=USER] or sentinel://HOST:PORT[,HOST:PORT...]/MASTER (see docs/state-db.md)")
      ->type_name("ADDRESS");
  app.add_option("--state-db-password-file", options.stateDbPasswordFile,
                 "the Redis password (for the user the address names, or the server's own), one line in FILE")
      ->type_name("FILE");
  Http::addServeOptions(app, options.serve);
}

std::optional<std::string> serviceOptionsError(RunOptions const& options,
                                               std::function<void(std::string const&)> const& warn) {
  if (!options.stateDbPasswordFile.empty() && options.stateDb.empty()) {
    return "--state-db-password-file needs --state-db";
  }
  if (!options.stateDb.empty()) {
    try {
      // The result is dropped: the call is made for the exception it throws on bad input.
      StateDb::stateDbAddress(options.stateDb, options.stateDbPasswordFile, warn);
    } catch (std::invalid_argument const& e) {
      return e.what();
    }
  }
  // Runs even when --serve is absent, so that options that depend on it are still checked.
  try {
    Http::serverOptions(options.serve);
  } catch (Http::UsageError const& e) {
    return e.what();
  }
  return std::nullopt;
}

}  // namespace Sim
