#include "sim/Timeline.h"

#include "kiv/ActivityManager.h"

namespace Sim {

// Applies its event once, then lets go of itself: a fired event holds no
// memory for the rest of the run.
class Timeline::EventReactor : public Kiv::Clock::NotifieeConst {
 public:
  EventReactor(Event const& event, Timeline& timeline, std::size_t index)
      : event_(event), timeline_(timeline), index_(index) {}
  void onTime() override {
    timeline_.apply_(event_);
    timeline_.reactors_[index_] = nullptr;  // the clock holds it until this call returns
  }

 private:
  Event const& event_;
  Timeline& timeline_;
  std::size_t index_;
};

Timeline::Timeline(std::vector<Event> const& events, Apply apply) : apply_(std::move(apply)) {
  reactors_.reserve(events.size());
  for (auto const& e : events) {
    auto r = Kiv::make<EventReactor>(e, *this, reactors_.size());
    r->hasNotificationActiveIs(true);
    r->notifierIs(Kiv::activityManager()->clock());
    r->timeMinIs(e.at);
    reactors_.push_back(r);
  }
}

Timeline::~Timeline() {
  for (auto const& r : reactors_) {
    if (r) r->notifierIs(nullptr);
  }
}

}  // namespace Sim
