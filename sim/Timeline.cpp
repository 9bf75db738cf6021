/*
 * Hangs one reactor per event on the activity manager's clock, which calls the shared apply
 * function with that event when its time comes.
 */
#include "sim/Timeline.h"

#include "kiv/ActivityManager.h"

namespace Sim {

class Timeline::EventReactor : public Kiv::Clock::NotifieeConst {
 public:
  EventReactor(Event const& event, Apply const& apply) : event_(event), apply_(apply) {}
  void onTime() override { apply_(event_); }

 private:
  Event const& event_;
  Apply const& apply_;
};

Timeline::Timeline(std::vector<Event> const& events, Apply apply) : apply_(std::move(apply)) {
  for (auto const& e : events) {
    auto r = Kiv::make<EventReactor>(e, apply_);
    r->hasNotificationActiveIs(true);
    r->notifierIs(Kiv::activityManager()->clock());
    r->timeMinIs(e.at);
    reactors_.push_back(r);
  }
}

Timeline::~Timeline() {
  // Detached first, because a reactor's onTime uses apply_ and an event by reference.
  for (auto const& r : reactors_) r->notifierIs(nullptr);
}

}  // namespace Sim
