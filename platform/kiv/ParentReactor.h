// Kiv::ParentReactor<Base>: a reactor (or, over Kiv::ReactorSettings, a plain
// object) that owns reactors of its own and passes the three reactor-wide
// settings down to them: switched on or off, the deletion mark, and the
// activity. Each setting applies to the parent first, then to every child in
// the order kivChildrenVisit lists them; an owner lists its children once,
// there, with Kiv::visitChildren, instead of forwarding each setting by hand.
// Children are the nested reactors in the owner's slots and the members of its
// keyed reactor maps; a child that owns reactors passes the settings on itself.
#pragma once
#include <functional>
#include <map>

#include "kiv/Notifiee.h"
#include "kiv/ReactorSettings.h"

namespace Kiv {

using ChildVisitor = std::function<void(NotifieeBase&)>;

template <class Base>
class ParentReactor : public Base {
 public:
  void hasNotificationActiveIs(bool active) override {
    Base::hasNotificationActiveIs(active);
    kivChildrenVisit([active](NotifieeBase& child) { child.hasNotificationActiveIs(active); });
  }
  void kivDoZombieReactors(bool on) override {
    Base::kivDoZombieReactors(on);
    kivChildrenVisit([on](NotifieeBase& child) { child.kivDoZombieReactors(on); });
  }
  void kivFwkActivityIs(Ptr<ActivityConfig> const& activity) override {
    Base::kivFwkActivityIs(activity);
    kivChildrenVisit([&activity](NotifieeBase& child) { child.kivFwkActivityIs(activity); });
  }

 protected:
  using Base::Base;
  ~ParentReactor() override = default;
  // Calls visit on every child. Empty here: while a base level is being
  // built or torn down the owner's children are not reached through it.
  virtual void kivChildrenVisit(ChildVisitor const& visit) const { static_cast<void>(visit); }
};

namespace detail {
template <class R>
void visitChild(ChildVisitor const& visit, Ptr<R> const& child) {
  if (child) visit(*child);
}
template <class K, class R, class C, class A>
void visitChild(ChildVisitor const& visit, std::map<K, Ptr<R>, C, A> const& children) {
  for (auto const& entry : children) visitChild(visit, entry.second);
}
}  // namespace detail

// Visits each argument in turn: a reactor slot (skipped while empty) or a
// keyed reactor map (its members in key order).
template <class... Children>
void visitChildren(ChildVisitor const& visit, Children const&... children) {
  (detail::visitChild(visit, children), ...);
}

}  // namespace Kiv
