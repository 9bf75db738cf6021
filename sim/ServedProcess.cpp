/*
 * Copies the process's figures to the HTTP server, once at construction and then from a pass-end
 * callback, which the destructor removes.
 */
#include "sim/ServedProcess.h"

#include <utility>

#include "sim/ServedBoard.h"

namespace Sim {

Http::LinkFigures linkFigures(StateDb::RedisLink const& link) {
  StateDb::RedisLinkFigures const f = link.figures();
  Http::LinkFigures out;
  out.connected = f.connected;
  out.reconnects = f.reconnects;
  out.refusedWrites.assign(f.refusedWrites.begin(), f.refusedWrites.end());
  out.queuedBytes = f.queuedBytes;
  return out;
}

ServedProcess::ServedProcess(Http::BoardServer& server, Kiv::ActivityManager& loop,
                             Kiv::Ptr<StateDb::RedisLink> link)
    : server_(server), link_(std::move(link)), manager_(&loop) {
  // Publishing first also sets lastPublished_, which the callback subtracts from.
  publish();
  passEnd_ = manager_->passEndIs([this] {
    bool const wall = manager_->timeMode() == Kiv::ActivityManager::TimeMode::realTime;
    // In virtual time a pass 40 ms after the last publication returns here; one 100 ms after it
    // publishes.
    if (!wall && std::chrono::steady_clock::now() - lastPublished_ < ServedBoard::kPublishEvery) return;
    publish();
  });
}

// The callback captures this, so it must not outlive the object.
ServedProcess::~ServedProcess() { manager_->passEndDel(passEnd_); }

void ServedProcess::publish() {
  lastPublished_ = std::chrono::steady_clock::now();
  Http::ProcessFigures figures;
  if (link_) figures.links.push_back(linkFigures(*link_));
  // In virtual time figures.loop keeps its default.
  if (manager_->timeMode() == Kiv::ActivityManager::TimeMode::realTime)
    figures.loop = manager_->loopFigures();
  server_.processFiguresIs(std::move(figures));
}

}  // namespace Sim
