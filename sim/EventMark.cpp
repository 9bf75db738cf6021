/*
 * Turns a scenario event into a label and a short text for the plot recorder, choosing the wording
 * by the type of the event's argument. Labels come from the board's present records, or from the
 * event itself when it brings a new entry. An argument type that matches no branch records
 * nothing.
 */
#include "sim/EventMark.h"

#include <sstream>
#include <type_traits>

#include "kiv/ActivityManager.h"

namespace Sim {

namespace {

template <class Records>
std::string labelOf(std::map<unsigned, Records> const& all, unsigned key) {
  // An unknown key gives an empty label, so the event is still recorded.
  auto it = all.find(key);
  return it == all.end() ? "" : it->second.entry.label;
}

}  // namespace

void markEvent(PlotRecorder& recorder, Event const& e, Board const& board) {
  double const t = Kiv::now();
  auto const fan = [&](unsigned id) { return labelOf(board.fans(), id); };
  auto const sensor = [&](unsigned input) { return labelOf(board.sensors(), input); };
  std::visit(
      [&](auto const& a) {
        using A = std::decay_t<decltype(a)>;
        std::ostringstream what;
        if constexpr (std::is_same_v<A, SpeedArg>) {
          what << "to " << a.value << " %";
          recorder.eventIs(t, fan(a.fan), what.str());
        } else if constexpr (std::is_same_v<A, OpModeArg>) {
          // A mode concerns no single fan or sensor, hence the empty label; the recorder also gets
          // the number itself, at the same time t.
          recorder.eventIs(t, "",
                           a.value == 0   ? "normalMode"
                           : a.value == 1 ? "diagsMode"
                                          : "opMode " + std::to_string(a.value));
          recorder.modeIs(t, a.value);
        } else if constexpr (std::is_same_v<A, FaultArg>) {
          recorder.eventIs(t, a.onFan ? fan(a.target) : sensor(a.target),
                           a.kind == FaultKind::none ? "fault cleared" : faultName(a.kind));
        } else if constexpr (std::is_same_v<A, FanEntry>) {
          // Adding and replacing share one argument type, so only the action tells them apart.
          recorder.eventIs(t, a.label, e.action == Action::addFan ? "added" : "replaced");
        } else if constexpr (std::is_same_v<A, FanRef>) {
          recorder.eventIs(t, fan(a.id), "removed");
        } else if constexpr (std::is_same_v<A, SensorEntry>) {
          recorder.eventIs(t, a.label, e.action == Action::addSensor ? "added" : "replaced");
        } else if constexpr (std::is_same_v<A, SensorRef>) {
          recorder.eventIs(t, sensor(a.input), "removed");
        } else if constexpr (std::is_same_v<A, OffsetArg>) {
          // An offset of -2.5 reads "offset -2.5 °C".
          what << "offset " << a.value << " °C";
          recorder.eventIs(t, sensor(a.sensor), what.str());
        }
      },
      e.arg);
}

}  // namespace Sim
