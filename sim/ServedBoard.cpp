#include "sim/ServedBoard.h"

#include <iostream>

#include "bridge/http/ServeCommandLine.h"
#include "sim/CountingHam.h"
#include "sim/Snapshot.h"

namespace Sim {

std::unique_ptr<Http::BoardServer> startServer(RunOptions const& options, Kiv::ActivityManager& manager) {
  if (options.serve.empty()) return nullptr;
  std::optional<Http::ServerOptions> serving;
  try {
    serving = Http::serverOptions(options.serve);
  } catch (Http::UsageError const& e) {
    throw Http::ServerError(e.what());  // checked before the run, but a file may have changed since
  }
  serving->version = options.version;
  auto server = std::make_unique<Http::BoardServer>(
      *serving, [&manager](std::function<void()> task) { manager.postIs(std::move(task)); });
  server->start();
  for (std::string const& line : Http::servingLines(*server))
    std::cerr << options.program << ": " << line << '\n';
  return server;
}

void streamLines(EventLog& log, Http::BoardServer& server, std::optional<unsigned> cell, bool always) {
  std::string const opening =
      "{\"cell\":" + (cell ? std::to_string(*cell) : std::string("null")) + ",\"line\":";
  // On the wall clock every line, streamed or not: the server keeps the last
  // ones for a page opened later. In virtual time only while a client
  // listens: there a run writes lines as fast as the machine goes, and
  // building each one for the tail alone would make it several times slower.
  auto const wanted = [&server, always] { return always || server.streaming(); };
  log.lineListenerIs(
      [&server, opening, wanted, cell](std::string_view line) {
        if (!wanted()) return;
        std::string entry;
        entry.reserve(opening.size() + line.size() + 1);
        entry.append(opening).append(line).append(1, '}');
        server.logLineIs(entry, cell);
      },
      wanted);
}

// Scenario, options and the error counter are kept as references and read again for each snapshot,
// so they must outlive this object.
ServedBoard::ServedBoard(Http::BoardServer& server, unsigned cell, Scenario const& scenario,
                         RunOptions const& options, EventLog& log, unsigned long const& callbackErrors)
    : server_(server),
      cell_(cell),
      log_(log),
      scenario_(scenario),
      options_(options),
      callbackErrors_(callbackErrors),
      manager_(Kiv::activityManager()) {
  streamLines(log, server, cell, options.realtime);
  server_.boardIs(cell, [this](Http::Command const& command) { return handle(command); });
}

// Both callbacks point at things that may go away: the listener at the server, the pass-end one at
// this object. After endIs passEnd_ is empty, so the registration is not removed twice.
ServedBoard::~ServedBoard() {
  log_.lineListenerIs(nullptr);
  if (passEnd_) manager_->passEndDel(*passEnd_);
}

Kiv::Ptr<Fru::HamImpl> ServedBoard::counted(Kiv::Ptr<Fru::HamImpl> below) {
  return Kiv::make<CountingHam>(std::move(below), accesses_);
}

void ServedBoard::boardIs(Board& board, Chip& chip, StatusWatch const& watch) {
  board_ = &board;
  chip_ = &chip;
  watch_ = &watch;
  publish();
  passEnd_ = manager_->passEndIs([this] {
    server_.health().passIs();  // /healthz: the loop passes
    if (!options_.realtime && std::chrono::steady_clock::now() - lastPublished_ < kPublishEvery) return;
    publish();
  });
}

// running_ is cleared first so that the last snapshot already reports the end. If the board was
// never built there is nothing to publish.
void ServedBoard::endIs() {
  running_ = false;
  if (passEnd_) manager_->passEndDel(*passEnd_);
  passEnd_.reset();
  if (board_) publish();
}

void ServedBoard::publish() {
  lastPublished_ = std::chrono::steady_clock::now();
  server_.snapshotIs(snapshot());
}

Http::BoardSnapshot ServedBoard::snapshot() const {
  Http::BoardSnapshot s = Sim::snapshot(*board_, *chip_, *watch_);
  s.cell = cell_;
  s.source = scenario_.source;
  s.chip = scenario_.chip == ChipKind::model ? "model" : "registers";
  s.until = options_.until.value_or(scenario_.until);
  s.realtime = options_.realtime;
  s.running = running_;
  s.callbackErrors = callbackErrors_;
  s.accesses = accesses_;
  return s;
}

void logRefusal(EventLog& log, Http::RefusedCommand const& refused, bool rack) {
  EventLog::Line line = log.line("error");
  if (rack && refused.cell) line["cell"] = *refused.cell;
  line["msg"] = refused.message;
  line["via"] = refused.from.via;
  line["client"] = refused.from.client;
  if (refused.unwritten > 0) line["unlogged"] = static_cast<unsigned long long>(refused.unwritten);
}

std::string ServedBoard::handle(Http::Command const& command) {
  if (!running_ || !board_) return "the run has ended";
  Event event;
  try {
    event = parseAction(command.action, command.body, scenario_.chip, "request");
  } catch (ScenarioError const& e) {
    return e.what();
  }
  // The board's checks, as the timeline's: a fan that was ever on the board
  // and has a request record; an LED block in the configuration now.
  std::string const where = "request: " + command.action + ".";
  if (auto const* a = std::get_if<SpeedArg>(&event.arg)) {
    auto const it = board_->fans().find(a->fan);
    if (it == board_->fans().end()) return where + "fan: there is no fan " + std::to_string(a->fan);
    if (!it->second.envConfig) {
      return where + "fan: fan " + std::to_string(a->fan) + " has no environment configuration";
    }
  } else if (auto const* l = std::get_if<LightArg>(&event.arg)) {
    if (!board_->config()->ledBlock(l->led)) return where + "led: there is no LED block \"" + l->led + "\"";
  }
  event.at = Kiv::now();
  board_->apply(event, ActionSource{command.from.via, command.from.client});
  publish();
  if (steered_) steered_(command);
  return "";
}

}  // namespace Sim
