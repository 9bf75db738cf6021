// The soak's two halves: the generator's scenarios are valid and churn
// everything, and the checker finds each kind of broken invariant in a log.
#include <gtest/gtest.h>

#include <set>

#include "tools/soak/ChurnScenario.h"
#include "tools/soak/LogChecker.h"

namespace {

using Json = nlohmann::json;

// Each seed is built twice to show that the text depends on nothing but the seed and the options.
// The set and the flags gather over all thirty seeds, so one scenario need not hold every action
// or oddity by itself.
TEST(ChurnScenario, EverySeedGivesAValidScenarioThatChurnsEverything) {
  std::set<Sim::Action> seen;
  bool oddFan = false, oddGroup = false, absentPin = false, diags = false;
  for (std::uint64_t seed = 1; seed <= 30; ++seed) {
    Soak::ChurnOptions options;
    options.until = 4 * 3600.0;
    std::string const text = Soak::churnScenario(seed, options);
    EXPECT_EQ(text, Soak::churnScenario(seed, options)) << "a seed means one scenario";
    Sim::Scenario s;
    ASSERT_NO_THROW(s = Sim::parseScenario(text, "churn")) << text.substr(0, 2000);
    EXPECT_EQ(s.busFaults.size(), 2u);
    for (auto const& e : s.events) {
      seen.insert(e.action);
      // std::get_if gives null for any other kind of argument, so an event feeds at most one of
      // these three checks.
      if (auto const* f = std::get_if<Sim::FanEntry>(&e.arg)) {
        // Ids 0 and above 5 are the odd ones: the tach registers belong to fans 1 to 5.
        oddFan |= f->id == 0 || f->id > 5;
        oddGroup |= f->group == 0 || f->group > 5;
      }
      if (auto const* l = std::get_if<Sim::LedEntry>(&e.arg)) absentPin |= l->red == Sim::kNoPin;
      if (auto const* m = std::get_if<Sim::OpModeArg>(&e.arg)) diags |= m->value == 1;
    }
  }
  // The count is exact, so an action added to the generator has to be added here too.
  EXPECT_EQ(seen.size(), 16u) << "every action";
  EXPECT_TRUE(oddFan && oddGroup && absentPin && diags);
}

// Fan 1 on group 1 (tach high byte 1130), a sensor on input 0 (reading at
// 1173), an LED block "a" on pin 0x500 (1280).
Sim::Scenario board() {
  return Sim::parseScenario(R"({"fans": [{"id": 1, "group": 1}], "sensors": [{"input": 0}],
      "leds": [{"name": "a", "red": 1280}]})",
                            "board");
}

Json read(double t, unsigned offset) { return {{"t", t}, {"ev", "read"}, {"offset", offset}, {"value", 0}}; }

// A clean log up to t: the fan polled every 2 s, the sensor read every second.
std::vector<Json> cadence(double from, double to) {
  // cadence(0, 4) gives sensor reads at 0, 1, 2, 3 and 4 and fan reads at 2 and 4; second 0 has no
  // fan read. The small tolerance keeps the last second in, and cadence(5, 10) carries on without
  // a gap.
  std::vector<Json> out;
  for (double t = from; t <= to + 1e-9; t += 1) {
    out.push_back(read(t, 1173));
    if (static_cast<long>(t) % 2 == 0 && t > 0) out.push_back(read(t, 1130));
  }
  return out;
}

// The violation is a part of the expected message, and other violations may come with it; nullptr
// demands that there are none at all.
struct Case {
  char const* what;
  std::vector<Json> lines;
  double until;
  char const* violation;  // nullptr: none
};

TEST(LogChecker, FindsEachBrokenInvariant) {
  // The parts are put one after another and not sorted by time, so a case lists them in the order
  // the checker is to see them.
  auto join = [](std::vector<std::vector<Json>> parts) {
    std::vector<Json> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  auto action = [](double t, Json keys) {
    keys["t"] = t;
    keys["ev"] = "action";
    return keys;
  };
  // The key named by who, "fan" or "sensor", holds the id.
  auto status = [](double t, char const* who, unsigned id, int value) {
    return Json{{"t", t}, {"ev", "status"}, {who, id}, {"attr", "hwStatus"}, {"value", value}};
  };
  std::vector<Json> late = cadence(0, 10);
  // Without the read at 6 s the fan's polls are 2, 4, 8 and 10, so the one due 2 s after 4 is
  // missing.
  std::erase_if(late, [](Json const& l) { return l.value("offset", 0u) == 1130 && l["t"] == 6.0; });
  std::vector<Json> backOff = join({cadence(0, 4), {status(4, "sensor", 0, 3)}, cadence(5, 10)});
  // Status 3 at 4 s excuses the sensor from its reads at 5 to 10 s. A status line has no offset,
  // takes the default 0 and so stays in the log.
  std::erase_if(backOff, [](Json const& l) { return l.value("offset", 0u) == 1173 && l["t"] > 4.0; });
  // The counterpart of the back-off: with status 1 the sensor still owes a read every second, so
  // the gap from 4 to 8 s must be found.
  std::vector<Json> slow = join({cadence(0, 4), {status(4, "sensor", 0, 1)}, cadence(5, 10)});
  std::erase_if(slow,
                [](Json const& l) { return l.value("offset", 0u) == 1173 && l["t"] > 4.0 && l["t"] < 8.0; });
  std::vector<Json> paused = cadence(0, 3);
  paused.push_back(action(3, {{"action", "opMode"}, {"value", 1}}));
  // The sensor goes on being read while the fan, due at 4 s, is left alone until the mode returns
  // to 0.
  for (double t = 4; t < 10; ++t) paused.push_back(read(t, 1173));
  paused.push_back(action(10, {{"action", "opMode"}, {"value", 0}}));
  // The fan is read in the same second as the resume; the resumePollsAtOnce case shows that a read
  // one second later is too late.
  paused.push_back(read(10, 1130));
  paused.push_back(read(10, 1173));

  // The registers in the messages are hexadecimal: 0x46a is the fan's 1130 and 0x500 the LED's
  // 1280.
  Case const cases[] = {
      {"clean", cadence(0, 10), 10, nullptr},
      {"fanLate", late, 10, "fan 1 not polled by 6 s"},
      {"fanDueAtTheEnd", cadence(0, 9), 10, "fan 1 not polled by 10 s"},
      {"sensorBackOff", backOff, 10, nullptr},
      {"sensorLate", slow, 10, "sensor 0 not read from 4 s for 1 s"},
      {"diagsPauses", paused, 10, nullptr},
      {"resumePollsAtOnce",
       join({cadence(0, 3), {action(3, {{"action", "opMode"}, {"value", 0}})}, cadence(4, 4)}), 4,
       "fan 1 not polled by 3 s"},
      {"removedLed",
       join({cadence(0, 3),
             {action(3, {{"action", "removeLed"}, {"led", "a"}}),
              {{"t", 3}, {"ev", "write"}, {"offset", 1280}, {"value", 0}}}}),
       3, "write at 0x500 of a removed element"},
      {"removedFan", join({cadence(0, 2), {action(3, {{"action", "removeFan"}, {"fan", 1}}), read(4, 1130)}}),
       4, "read at 0x46a of a removed element"},
      {"absentPin", {{{"t", 0}, {"ev", "read"}, {"offset", 0xFFFFFFFFu}, {"value", 0}}}, 0, "absent-pin"},
      {"stalledWorking",
       join({cadence(0, 2),
             {action(3, {{"action", "fault"}, {"fan", 1}, {"kind", "stall"}}), status(4, "fan", 1, 1)},
             cadence(3, 4)}),
       4, "stalled fan 1 reported working"},
  };
  for (auto const& c : cases) {
    // A new checker for each case keeps the polls and removals of one log out of the next.
    Soak::LogChecker checker(board());
    for (auto const& l : c.lines) checker.line(l);
    // The end time matters by itself: in fanDueAtTheEnd the last line is at 9 s and the last fan
    // poll at 8 s, so only the end at 10 s shows the missing poll.
    checker.end(c.until);
    if (!c.violation) {
      EXPECT_TRUE(checker.violations().empty()) << c.what << ": " << checker.violations().front().what;
      continue;
    }
    bool found = false;
    for (auto const& v : checker.violations()) found |= v.what.find(c.violation) != std::string::npos;
    EXPECT_TRUE(found) << c.what << ": "
                       << (checker.violations().empty() ? "none" : checker.violations()[0].what);
  }
}

// The agent's errors that the churn's board asks for are counted apart
// from the rest, which are kept (the first few, once each) to be shown.
TEST(LogChecker, NamesTheExpectedErrorsApart) {
  // Six errors go in: two bus faults and one range error are expected, which leaves 6 - 2 - 1 = 3.
  // "clock_" comes twice and counts twice, but is kept once, so the list has two entries.
  Soak::LogChecker checker(board());
  auto error = [](char const* msg) { return Json{{"t", 1}, {"ev", "error"}, {"msg", msg}}; };
  for (Json const& l :
       {error("register read at 0x46a failed: bus fault"), error("register write at 0x500 failed: bus fault"),
        error("FanSpeed::value < FanSpeed::min or > FanSpeed::max not allowed"), error("clock_"),
        error("clock_"), error("null ValidPtr")}) {
    checker.line(l);
  }
  Soak::Totals const& t = checker.totals();
  EXPECT_EQ(t.errors, 6u);
  EXPECT_EQ(t.faultErrors, 2u);
  EXPECT_EQ(t.rangeErrors, 1u);
  EXPECT_EQ(t.unexpectedErrors(), 3u);
  EXPECT_EQ(checker.unexpectedErrors(), (std::vector<std::string>{"clock_", "null ValidPtr"}));
}

}  // namespace
