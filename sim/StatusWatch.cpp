/*
 * Keeps one reactor per fan or sensor id and attaches it to that id's current status record.
 * Counts live in the reactor, so they carry on when a record is replaced. Reactors refer back to
 * the watch, so its destructor detaches them first.
 */
#include "sim/StatusWatch.h"

namespace Sim {

namespace {
template <class R, class N>
void watch(Kiv::Ptr<R> const& reactor, Kiv::Ptr<N> const& record) {
  reactor->notifierIs(record);
  reactor->isRegisteredNotifieeIs(true);
  reactor->hasNotificationActiveIs(true);
}
}  // namespace

void StatusWatch::unwatchedIs() {
  unwatched_ = true;
  for (auto& [id, r] : fans_) r->notifierIs(nullptr);
  for (auto& [id, r] : sensors_) r->notifierIs(nullptr);
}

void StatusWatch::summaryOnlyIs() {
  summaryOnly_ = true;
  for (auto& [id, r] : fans_) {
    // Fans that have already published a speed are let go here; the others let go in onSpeed.
    if (r->speeds > 0) r->isRegisteredNotifieeIs(false);
  }
}

StatusWatch::~StatusWatch() {
  for (auto& [id, r] : fans_) r->notifierIs(nullptr);
  for (auto& [id, r] : sensors_) r->notifierIs(nullptr);
}

void StatusWatch::fanStatusIs(unsigned id, Kiv::Ptr<Environment::Cooling::FanStatus> const& status) {
  auto& r = fans_[id];
  // The same record again changes nothing; a different one is given to the existing reactor.
  if (r && r->notifierBase() == status.ptr()) return;
  if (!r) r = Kiv::make<FanReactor>(*this, id);
  if (!unwatched_) watch(r, status);
}

void StatusWatch::sensorStatusIs(unsigned input,
                                 Kiv::Ptr<Environment::Temperature::TempSensorStatus> const& status) {
  auto& r = sensors_[input];
  if (r && r->notifierBase() == status.ptr()) return;
  if (!r) r = Kiv::make<SensorReactor>(*this, input);
  if (!unwatched_) watch(r, status);
}

StatusWatch::SensorCounts StatusWatch::sensorCounts(unsigned input) const {
  // find() rather than [], so asking about an unknown input adds no empty entry.
  auto it = sensors_.find(input);
  return it == sensors_.end() ? SensorCounts{} : it->second->counts;
}

unsigned long StatusWatch::fanSpeeds(unsigned id) const {
  auto it = fans_.find(id);
  return it == fans_.end() ? 0 : it->second->speeds;
}

}  // namespace Sim
