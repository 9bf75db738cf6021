// Sim::addServiceOptions: the options of what connects a running board to
// the world (the Redis state database, the HTTP server), defined once for
// every program that runs a board: sb820-sim and sb820-agent-runner take
// them with the same names, texts and checks, so that a real board is
// watched and steered exactly like a simulated one.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "sim/Simulation.h"

namespace CLI {
class App;
}

namespace Sim {

// Adds --state-db, --state-db-password-file, --serve, --serve-control (and
// the options that go with them: bridge/http/ServeCommandLine.h) to app,
// read into options.
void addServiceOptions(CLI::App& app, RunOptions& options);

// The usage error in what they were given, or nothing: a malformed address,
// an unreadable password or token file, --serve-control without --serve or
// beyond loopback without a token, a certificate OpenSSL cannot use. warn
// hears what is taken but unwise (a password written in the address).
std::optional<std::string> serviceOptionsError(RunOptions const& options,
                                               std::function<void(std::string const&)> const& warn = {});

}  // namespace Sim
