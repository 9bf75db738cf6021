// Sim::Timeline: the scenario's events as clock reactors of the activity
// loop, one per event.
//
// All are armed when the timeline is built, before the agent starts, in file
// order. The clock fires expiries due at the same time in arming order, so
// events at time t run in file order and ahead of every agent expiry due at
// t (the agent arms its clocks later). An event past the run's end never
// runs; one that has run is let go. The events must outlive the timeline.
#pragma once
#include <functional>
#include <vector>

#include "kiv/Clock.h"
#include "scenario/Scenario.h"

namespace Sim {

class Timeline {
 public:
  using Apply = std::function<void(Event const&)>;
  Timeline(std::vector<Event> const& events, Apply apply);
  ~Timeline();
  Timeline(Timeline const&) = delete;
  Timeline& operator=(Timeline const&) = delete;

 private:
  class EventReactor;
  Apply apply_;                                   // the reactors refer to it, and to the events
  std::vector<Kiv::Ptr<EventReactor>> reactors_;  // null once fired
};

}  // namespace Sim
