// Sb820::Agent: the mount group and the creation of the controllers (see Agent.h).
#include "agent/Agent.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "common/AgentTrace.h"
#include "common/ReflectionText.h"
#include "kiv/Exception.h"
#include "velko/MountFilter.h"

namespace Sb820 {

// Turns the host's two hooks into running controllers. doInit makes the root and submits the four
// mounts as one group; the later completion fetches the chip configuration by path and passes it
// to the root, which builds or refreshes the controllers. Both hooks work the path out anew from
// the cell number, so that number must be set before doInit and stay the same until the
// completion. The held root is the only state kept here, and each change of it also updates the
// root's parent link.
Agent::Agent(Kiv::Name name) : AgentBase::CAgent(std::move(name)) {}

// The returned pointer is dropped at once, so the root dies here unless someone else holds it; in
// that case it lives on, without a parent but with its controllers.
Agent::~Agent() { implDel(); }

Kiv::Ptr<Sb820Agent> Agent::implIs(Kiv::Name name) {
  // Keeping a root of the same name is what lets a second doInit run without losing the
  // controllers.
  if (impl_ && impl_->name() == name) return impl_;
  // Others may still hold the old root, so its link to this agent is cut before the pointer is
  // overwritten.
  if (impl_) impl_->parentIs(nullptr);
  impl_ = newImpl(std::move(name));
  if (!impl_) Kiv::throwRangeException("null ValidPtr");
  return impl_;
}

Kiv::Ptr<Sb820Agent> Agent::newImpl(Kiv::Name name) {
  Kiv::Ptr<Sb820Agent> root = Kiv::make<Sb820Agent>(std::move(name));
  root->parentAttrIdIs(kImplAttr);
  root->parentIs(this);
  return root;
}

Kiv::Ptr<Sb820Agent> Agent::implDel() {
  // The member is emptied before the link is cut, so code reached from parentIs already finds no
  // root.
  Kiv::Ptr<Sb820Agent> removed = std::exchange(impl_, nullptr);
  if (removed) removed->parentIs(nullptr);
  return removed;
}

Kiv::String8 Agent::configPath() const {
  return "hardware/cell/" + std::to_string(cellId()) + "/sb820/config";
}

void Agent::doInit() {
  KIV_TRACE(agentTrace, 9, "doInit");
  Kiv::String8 const path = configPath();
  // Runs before the entity manager check, so a doInit that throws there still leaves a root
  // behind. A root with a non-empty name would be replaced here.
  implIs("");
  Kiv::Ptr<Velko::EntityManager> const manager = entityManager();
  if (!manager) Kiv::throwRangeException("null ValidPtr");
  Kiv::Ptr<Velko::MountGroup> const group = manager->getMountGroup(Kiv::Ptr<Velko::Mounter>(this));
  group->doMount(Velko::Mount(path, "Hardware::Sb820::Sb820Config", "r"));
  group->doMount(Velko::Mount("environment/cooling/status", "Environment::Cooling::Status", "w"));
  group->doMount(Velko::Mount("environment/temperature/config", "Environment::Temperature::Config", "r"));
  Kiv::Ptr<Kiv::MountFilter> const filter = Kiv::mountFilterFactory();
  filter->filterTypeIs(0);
  group->doFilteredMount(
      Velko::Mount("environment/temperature/status", "Environment::Temperature::Status", "w"), filter);
  group->doClose(false, "", 0.0);
}

void Agent::doMountsComplete(Velko::MountStatus, Kiv::Ptr<Velko::EntityManager> const& mountGroup) {
  KIV_TRACE(agentTrace, 9, "doMountsComplete");
  Kiv::String8 const path = configPath();
  // Tested after the trace, so a passive run still shows that the completion arrived.
  if (std::getenv(kPassiveMountVariable) != nullptr) return;
  auto const config = mountGroup ? Kiv::dynamicCast<Hardware::Sb820::Sb820Config>(mountGroup->getEntity(path))
                                 : Kiv::Ptr<Hardware::Sb820::Sb820Config>();
  if (!config) {
    KIV_TRACE(agentTrace, 9, "no Hardware::Sb820::Sb820Config at " << path << ": no controllers created");
    return;
  }
  // A completion without a root (none made yet, or removed) gets one, as doInit would make it.
  Kiv::Ptr<Sb820Agent> const root = impl_ ? impl_ : implIs("");
  // The local root pointer keeps the root alive through all three calls, even if an observer takes
  // it away from the agent meanwhile.
  root->ledCtrlIs(nullptr, config);
  root->fanCtrlIs(nullptr, config->fanController(), config);
  root->tempCtrlIs(nullptr, config);
}

Kiv::String8 Agent::attributeString(Kiv::AttributeId id) const {
  return id == kImplAttr ? Kiv::String8("impl") : AgentBase::CAgent::attributeString(id);
}

Kiv::Type const* Agent::_fwkType() {
  static Kiv::Type const* const type = Kiv::typeRegistry().typeIs("Sb820::Agent");
  return type;
}

void Agent::kivInit() {
  auto* type = Kiv::typeRegistry().typeIs("Sb820::Agent");
  type->descriptionIs("Sb820", "AgentBase::CAgent", Kiv::TypeKind::entity);
  Kiv::AttributeInfo impl =
      Kiv::describedAttribute("impl", kImplAttr, "Sb820::Sb820Agent", "name: Kiv::Name");
  // A root with the empty name reads as two quotes, which tells it apart from "null". An object of
  // another type makes the reference cast throw std::bad_cast.
  impl.read = [](Kiv::PtrInterface const& o, Kiv::String8 const&) -> Kiv::String8 {
    auto const root = dynamic_cast<Agent const&>(o).impl();
    return root ? "'" + root->name().string() + "'" : Kiv::String8("null");
  };
  type->attributeIs(std::move(impl));
  type->attributeIs(operationAttribute("doMountsComplete", 0, "void",
                                       "mountStatus: Velko::MountStatus, mountGroup: Velko::EntityManager"));
  type->attributeIs(operationAttribute("doInit", 0, "void"));
  // The directory argument is not used: an agent lives under no directory.
  type->entityFactoryIs(
      [](Kiv::Name const& name, Kiv::Dir*) -> Kiv::Ptr<Kiv::Entity> { return agentFactory(name); });
}

Kiv::Ptr<Agent> agentFactory(Kiv::Name name) { return Kiv::make<Agent>(std::move(name)); }

}  // namespace Sb820
