// Sb820::Testing::AgentFixtureOf<Sink>: the ground of the plug-in's unit
// tests, the platform's fixture with every level of the agent's trace
// facility enabled (the tests read the agent's traces). AgentFixture is the
// plain one; AgentFixtureOf<Sink> takes a sink derived from
// Kiv::MemoryTraceSink, as the platform's fixture does.
#pragma once
#include "kiv/Trace.h"
#include "testing/PlatformFixture.h"

namespace Sb820::Testing {

inline constexpr char const* kAgentTraceLevels = "Sb820Agent/0-9";

template <class Sink = Kiv::MemoryTraceSink>
class AgentFixtureOf : public Kiv::Testing::PlatformFixtureOf<Sink> {
 protected:
  AgentFixtureOf() : Kiv::Testing::PlatformFixtureOf<Sink>(kAgentTraceLevels) {}
};

class AgentFixture : public AgentFixtureOf<> {};

}  // namespace Sb820::Testing
