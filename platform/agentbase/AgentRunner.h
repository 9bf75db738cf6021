// AgentBase::AgentRunner: what the host does to run an agent from a plug-in.
//
// loadPlugin opens the library with dlopen (symbols resolved at once and
// shared, so that the plug-in's types land in the one type registry of
// libkiv.so); the plug-in registers its types from static initialisers while
// it loads. createAgent then builds the agent by type name through the
// registry, and start hands it its cell and entity manager and calls its
// start hooks. A loaded plug-in is never unloaded: the registry keeps its
// factories, and live objects keep its code, until the process ends.
// Failures throw Kiv::Exception with a text that says what went wrong.
#pragma once
#include <vector>

#include "agentbase/CAgent.h"

namespace AgentBase {

class KIV_EXPORT AgentRunner {
 public:
  // The path of a file beside the running executable (found via
  // /proc/self/exe); how the runner finds its default plug-in.
  static Kiv::String8 besideExecutable(Kiv::String8 const& fileName);
  // The default plug-in: beside the executable (the build folder), else in
  // the library folder of the installation the executable belongs to
  // (bin/../lib/sb820, as cmake --install lays it out).
  static Kiv::String8 defaultPlugin(Kiv::String8 const& fileName);

  void loadPlugin(Kiv::String8 const& path);
  std::vector<Kiv::String8> const& plugins() const { return plugins_; }

  Kiv::Ptr<CAgent> createAgent(Kiv::String8 const& typeName, Kiv::Name const& name) const;
  // Sets cellId and entityManager (not null), then calls doPreInit and doInit.
  void start(Kiv::Ptr<CAgent> const& agent, U16 cellId,
             Kiv::Ptr<Velko::EntityManager> const& entityManager) const;

 private:
  std::vector<Kiv::String8> plugins_;
};

}  // namespace AgentBase
