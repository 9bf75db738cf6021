/*
 * Finds a plug-in library on disk, loads it into the process, builds an agent by type name and
 * starts it. The type must be registered before createAgent can build it, so an agent from a
 * plug-in needs loadPlugin first; start comes last, on the agent returned. The runner itself only
 * remembers the paths it has loaded.
 */
#include "agentbase/AgentRunner.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "kiv/Exception.h"
#include "kiv/TypeRegistry.h"

namespace AgentBase {

// An absolute fileName replaces the directory, as the path operator/ does, and comes back
// unchanged.
Kiv::String8 AgentRunner::besideExecutable(Kiv::String8 const& fileName) {
  std::error_code error;
  std::filesystem::path const self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw Kiv::Exception("cannot find the running executable: " + error.message());
  return (self.parent_path() / fileName.str()).string();
}

Kiv::String8 AgentRunner::defaultPlugin(Kiv::String8 const& fileName) {
  std::filesystem::path const beside = besideExecutable(fileName).str();
  std::error_code error;
  if (std::filesystem::exists(beside, error)) return beside.string();
  std::filesystem::path const installed = beside.parent_path() / SB820_LIBDIR_FROM_BINDIR / fileName.str();
  // With neither file present the path beside the executable is returned, so the later load error
  // names that one.
  return std::filesystem::exists(installed, error) ? installed.lexically_normal().string() : beside.string();
}

void AgentRunner::loadPlugin(Kiv::String8 const& path) {
  dlerror();  // clear any stale error
  // RTLD_NOW makes a missing function fail here rather than at its first call; RTLD_GLOBAL offers
  // the plug-in's symbols to libraries loaded later.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (!handle) {
    // Reading dlerror() clears it, so the one result is kept for both the test and the text.
    char const* why = dlerror();
    throw Kiv::Exception("cannot load plug-in " + path + ": " + (why ? why : "unknown error"));
  }
  // The handle is deliberately kept open for the life of the process.
  plugins_.push_back(path);
}

Kiv::Ptr<CAgent> AgentRunner::createAgent(Kiv::String8 const& typeName, Kiv::Name const& name) const {
  if (!Kiv::typeRegistry().type(typeName)) {
    throw Kiv::Exception("cannot create agent: unknown type " + typeName + " (is its plug-in loaded?)");
  }
  Kiv::Ptr<Kiv::Entity> object;
  try {
    object = Kiv::newEntity(typeName, name, nullptr);
  } catch (Kiv::Exception const& e) {
    throw Kiv::Exception("cannot create agent of type " + typeName + ": " + e.what());
  }
  if (!object) throw Kiv::Exception("cannot create agent: the factory of " + typeName + " returned null");
  auto agent = Kiv::dynamicCast<CAgent>(object);
  if (!agent) throw Kiv::Exception("cannot create agent: type " + typeName + " is not an AgentBase::CAgent");
  return agent;
}

void AgentRunner::start(Kiv::Ptr<CAgent> const& agent, U16 cellId,
                        Kiv::Ptr<Velko::EntityManager> const& entityManager) const {
  if (!agent) throw Kiv::Exception("cannot start a null agent");
  if (!entityManager)
    throw Kiv::Exception("cannot start agent " + agent->name().string() + " without an entity manager");
  // Both are set before initialisation begins, and a throw from doPreInit skips doInit.
  agent->cellIdIs(cellId);
  agent->entityManagerIs(entityManager);
  agent->doPreInit();
  agent->doInit();
}

}  // namespace AgentBase
